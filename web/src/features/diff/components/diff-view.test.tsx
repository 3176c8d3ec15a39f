import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import type { DiffAlgorithm, DiffMode } from "../diff-parts";
import { DiffView, type DiffViewProps } from "./diff-view";

type Extra = Partial<Omit<DiffViewProps, "mode" | "algorithm">>;

// A host that owns mode and algorithm like the result view does, and keeps the
// latest final-text getter.
function setup(oldText: string, newText: string, start: { mode?: DiffMode; algorithm?: DiffAlgorithm } = {}, extra: Extra = {}) {
  let getFinal: () => string = () => "never set";
  const onRejectionsChange = vi.fn();
  let setAlgorithmFromHost: (a: DiffAlgorithm) => void = () => {};
  function Host() {
    const [mode, setMode] = useState<DiffMode>(start.mode ?? "inline");
    const [algorithm, setAlgorithm] = useState<DiffAlgorithm>(start.algorithm ?? "char");
    setAlgorithmFromHost = setAlgorithm;
    return (
      <DiffView
        oldText={oldText}
        newText={newText}
        mode={mode}
        algorithm={algorithm}
        onModeChange={setMode}
        onAlgorithmChange={setAlgorithm}
        onFinalTextReady={(getter) => {
          getFinal = getter;
        }}
        onRejectionsChange={onRejectionsChange}
        {...extra}
      />
    );
  }
  const view = render(<Host />);
  return {
    ...view,
    finalText: () => getFinal(),
    onRejectionsChange,
    hostSetsAlgorithm: (a: DiffAlgorithm) => act(() => setAlgorithmFromHost(a)),
  };
}

const toggleOf = (container: HTMLElement, id: string) =>
  container.querySelector(`[data-part-id="${id}"] button`) as HTMLButtonElement;
const rejectedIds = (container: HTMLElement) =>
  [...container.querySelectorAll("[data-rejected]")].map((e) => e.getAttribute("data-part-id"));

describe("DiffView", () => {
  afterEach(cleanup);

  it("toggles parts with the tooltips of their state and updates the final text", () => {
    const { container, finalText, onRejectionsChange } = setup("abc", "axc");
    expect(finalText()).toBe("axc");
    expect(onRejectionsChange).toHaveBeenLastCalledWith(false, expect.any(Function));
    expect(toggleOf(container, "0-keep")).toBeNull();
    expect(toggleOf(container, "1-rem").title).toBe("Keep original text");
    expect(toggleOf(container, "2-add").title).toBe("Reject addition");

    const outerClick = vi.fn();
    document.body.addEventListener("click", outerClick);
    fireEvent.click(toggleOf(container, "2-add"));
    document.body.removeEventListener("click", outerClick);
    expect(outerClick).not.toHaveBeenCalled();
    expect(finalText()).toBe("ac");
    expect(toggleOf(container, "2-add").title).toBe("Include this addition");
    expect(onRejectionsChange).toHaveBeenLastCalledWith(true, expect.any(Function));

    fireEvent.click(toggleOf(container, "1-rem"));
    expect(toggleOf(container, "1-rem").title).toBe("Remove original text");
    expect(finalText()).toBe("abc");
    fireEvent.click(toggleOf(container, "2-add"));
    expect(finalText()).toBe("abxc");

    // The host's clear function and the toolbar's button both empty the set.
    const calls = onRejectionsChange.mock.calls.length;
    act(() => onRejectionsChange.mock.calls.at(-1)![1]());
    expect(finalText()).toBe("axc");
    expect(rejectedIds(container)).toEqual([]);
    expect(onRejectionsChange.mock.calls.length).toBe(calls + 1);
    expect(screen.queryByText("Clear edits")).toBeNull();
    fireEvent.click(toggleOf(container, "1-rem"));
    fireEvent.click(screen.getByText("Clear edits"));
    expect(finalText()).toBe("axc");
  });

  it("shows identical texts as one plain part with no toggles and no clear button", () => {
    const { container, finalText } = setup("same", "same");
    expect(container.querySelectorAll("[data-part-id]")).toHaveLength(1);
    expect(container.querySelector("[data-part-id] button")).toBeNull();
    expect(screen.queryByText("Clear edits")).toBeNull();
    expect(finalText()).toBe("same");
  });

  it("hangs a trailing line break's toggle on the line break", () => {
    const { container } = setup("a", "a\nb\n", { algorithm: "word" });
    const anchor = toggleOf(container, "1-add").parentElement!;
    expect(anchor.firstChild?.textContent).toBe("\n");
  });

  it.each<[string, (s: ReturnType<typeof setup>) => void]>([
    ["its own toolbar", () => fireEvent.click(screen.getByRole("button", { name: "Char" }))],
    ["the host", (s) => s.hostSetsAlgorithm("char")],
  ])("clears rejections when the algorithm changes through %s, but not on a mode change", (_via, change) => {
    const s = setup("one two three", "one too tree", { algorithm: "word" });
    fireEvent.click(toggleOf(s.container, "1-rem"));
    fireEvent.click(toggleOf(s.container, "2-add"));
    fireEvent.click(screen.getByRole("button", { name: "Split" }));
    expect(screen.getByTestId("diff-split")).toBeTruthy();
    expect(rejectedIds(s.container).sort()).toEqual(["1-rem", "2-add"]);

    change(s);
    expect(screen.getByRole("button", { name: "Char" }).getAttribute("aria-pressed")).toBe("true");
    expect(rejectedIds(s.container)).toEqual([]);
    expect(s.finalText()).toBe("one too tree");
    expect(screen.queryByText("Clear edits")).toBeNull();
  });

  it("shows the composed text with collapsed spaces on the right, while the getter keeps the new text", () => {
    const { finalText } = setup("a b", "a  b   c", { mode: "side-by-side", algorithm: "word" });
    expect(screen.getByTestId("diff-split-right").textContent).toBe("a b c");
    expect(finalText()).toBe("a  b   c");
  });

  it("copies one panel's vertical scroll to the other without echoing it back", () => {
    setup("x", "y", { mode: "side-by-side" });
    const left = screen.getByTestId("diff-split-left");
    const right = screen.getByTestId("diff-split-right");
    left.scrollTop = 40;
    fireEvent.scroll(left);
    expect(right.scrollTop).toBe(40);
    right.scrollTop = 10; // the copy's own scroll event, before the next frame
    fireEvent.scroll(right);
    expect(left.scrollTop).toBe(40);
  });

  it("hides the toolbar when asked", () => {
    setup("abc", "axc", {}, { hideControls: true });
    expect(screen.queryByRole("button", { name: "Inline" })).toBeNull();
    expect(screen.getByTestId("diff-inline").textContent).toBe("abxc");
  });

  it("renders long texts at once and fills in the parts when computed", async () => {
    const oldText = "lorem ipsum ".repeat(20_000);
    const newText = oldText.replace(/ipsum/g, (m, at: number) => (at % 12_000 === 6 ? "IPSUM" : m));
    const started = performance.now();
    const { container, finalText } = setup(oldText, newText, { algorithm: "word" });
    expect(performance.now() - started).toBeLessThan(1000);
    expect(container.querySelectorAll("[data-part-id]")).toHaveLength(0);
    expect(finalText()).toBe(newText);
    await waitFor(() => expect(container.querySelectorAll("[data-part-id$='-add']").length).toBeGreaterThan(0), {
      timeout: 10_000,
    });
    fireEvent.click(toggleOf(container, "1-rem"));
    // The first change is ipsum -> IPSUM; keeping the removed word puts it back beside the new one.
    expect(finalText()).toContain("lorem ipsumIPSUM lorem");
  }, 20_000);
});
