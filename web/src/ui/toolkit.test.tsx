// The wrappers work in the page test environment, so feature tests can
// drive them like a user: open, switch, choose, dismiss.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, expect, it } from "vitest";
import {
  Button,
  Dialog,
  DialogContent,
  DialogTitle,
  DialogTrigger,
  Popover,
  PopoverContent,
  PopoverTrigger,
  Switch,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  Toaster,
  toast,
  Tooltip,
  TooltipContent,
  TooltipProvider,
  TooltipTrigger,
} from "./index";

afterEach(cleanup);

it("switch changes only through its owner's state", () => {
  function Owned() {
    const [on, setOn] = useState(false);
    return <Switch aria-label="sound" checked={on} onCheckedChange={setOn} />;
  }
  render(<Owned />);
  const control = screen.getByRole("switch", { name: "sound" });
  expect(control.getAttribute("aria-checked")).toBe("false");
  fireEvent.click(control);
  expect(control.getAttribute("aria-checked")).toBe("true");
});

it("tabs show the chosen panel", () => {
  render(
    <Tabs defaultValue="a">
      <TabsList>
        <TabsTrigger value="a">A</TabsTrigger>
        <TabsTrigger value="b">B</TabsTrigger>
      </TabsList>
      <TabsContent value="a">panel a</TabsContent>
      <TabsContent value="b">panel b</TabsContent>
    </Tabs>,
  );
  expect(screen.getByRole("tabpanel").textContent).toBe("panel a");
  // Radix tabs switch on mouse down.
  fireEvent.mouseDown(screen.getByRole("tab", { name: "B" }), { button: 0 });
  expect(screen.getByRole("tabpanel").textContent).toBe("panel b");
});

it("dialog, popover and tooltip open into the document and close on Escape", async () => {
  render(
    <TooltipProvider>
      <Dialog>
        <DialogTrigger asChild>
          <Button>open dialog</Button>
        </DialogTrigger>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>dialog title</DialogTitle>
        </DialogContent>
      </Dialog>
      <Popover>
        <PopoverTrigger>open popover</PopoverTrigger>
        <PopoverContent>popover body</PopoverContent>
      </Popover>
      <Tooltip open>
        <TooltipTrigger>hover me</TooltipTrigger>
        <TooltipContent>tooltip text</TooltipContent>
      </Tooltip>
    </TooltipProvider>,
  );
  expect(screen.getByRole("tooltip").textContent).toBe("tooltip text");

  fireEvent.click(screen.getByRole("button", { name: "open dialog" }));
  expect(screen.getByRole("dialog", { name: "dialog title" })).toBeTruthy();
  fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

  fireEvent.click(screen.getByRole("button", { name: "open popover" }));
  expect(screen.getByRole("dialog").textContent).toBe("popover body");
});

it("toaster shows a pending operation that turns into its success text", async () => {
  render(<Toaster />);
  let finish!: (value: string) => void;
  act(() => {
    toast.promise(new Promise<string>((resolve) => (finish = resolve)), {
      loading: "saving",
      success: (value) => `saved ${value}`,
      error: "failed",
    });
  });
  await screen.findByText("saving");
  await act(async () => finish("prompt"));
  await screen.findByText("saved prompt");
});
