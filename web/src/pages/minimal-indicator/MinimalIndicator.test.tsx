import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { MinimalIndicator } from "./MinimalIndicator";

let bridge: FakeBridge;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  bridge = installFakeBridge();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
});

const pill = () => screen.getByRole("button", { name: "Cancel request" });

/** Renders the page and waits until native has confirmed both subscriptions. */
async function mount() {
  const view = render(
    <StrictMode>
      <MinimalIndicator />
    </StrictMode>,
  );
  await waitFor(() => expect(bridge.callsOf("plugin:event|listen").length).toBeGreaterThanOrEqual(2));
  return view;
}

function emit(event: string) {
  act(() => bridge.emitEvent(event));
}

function expectShows(state: "Processing" | "Cancel" | "Error") {
  const looks = {
    Processing: { background: "rgba(40, 40, 40, 0.78)", transform: "scale(1)", icon: "spinner" },
    Cancel: { background: "rgba(215, 61, 76, 0.84)", transform: "scale(1.02)", icon: "cross" },
    Error: { background: "rgba(255, 59, 48, 0.85)", transform: "scale(1)", icon: "cross" },
  }[state];
  const el = pill();
  expect(el.textContent).toBe(state);
  expect(el.style.background).toBe(looks.background);
  expect(el.style.transform).toBe(looks.transform);
  expect(el.querySelector("[data-icon]")?.getAttribute("data-icon")).toBe(looks.icon);
}

describe("display state", () => {
  it("starts processing and turns into a red, slightly larger Cancel only while hovered", async () => {
    await mount();
    expectShows("Processing");
    expect(pill().tabIndex).toBe(0);
    expect(pill().title).toBe("Cancel request");

    fireEvent.mouseEnter(pill());
    expectShows("Cancel");
    fireEvent.mouseLeave(pill());
    expectShows("Processing");
  });

  it("shows Error on minimal-error, even under the pointer, until minimal-reset", async () => {
    await mount();
    fireEvent.mouseEnter(pill());
    emit("minimal-error");
    expectShows("Error");

    // The error drops the hover; entering again must not mask the error.
    fireEvent.mouseEnter(pill());
    expectShows("Error");

    emit("minimal-reset");
    expectShows("Processing");
  });

  it("minimal-reset clears a hover left from the previous run", async () => {
    await mount();
    fireEvent.mouseEnter(pill());
    expectShows("Cancel");
    emit("minimal-reset");
    expectShows("Processing");
  });
});

describe("cancel", () => {
  it.each([
    ["a click while processing", false, (el: HTMLElement) => fireEvent.click(el)],
    ["a click while showing Error", true, (el: HTMLElement) => fireEvent.click(el)],
    ["Enter", false, (el: HTMLElement) => fireEvent.keyDown(el, { key: "Enter" })],
    ["Space while showing Error", true, (el: HTMLElement) => fireEvent.keyDown(el, { key: " " })],
  ])("%s returns to Processing and calls cancel_minimal_mode once, without arguments", async (_, failed, act_) => {
    await mount();
    if (failed) emit("minimal-error");
    fireEvent.mouseEnter(pill());

    act_(pill());

    expectShows("Processing");
    await waitFor(() => expect(bridge.callsOf("cancel_minimal_mode")).toHaveLength(1));
    expect(bridge.callsOf("cancel_minimal_mode")[0].args).toBeUndefined();
  });

  it("suppresses the default action of Enter and Space", async () => {
    await mount();
    for (const key of ["Enter", " "]) {
      // fireEvent returns false when the handler called preventDefault.
      expect(fireEvent.keyDown(pill(), { key })).toBe(false);
    }
  });

  it.each(["a", "Escape", "Tab", "ArrowDown"])("ignores the key %j", async (key) => {
    await mount();
    emit("minimal-error");
    expect(fireEvent.keyDown(pill(), { key })).toBe(true);
    expectShows("Error");
    await Promise.resolve();
    expect(bridge.callsOf("cancel_minimal_mode")).toHaveLength(0);
  });

  it("writes a failed cancel to the console and stays on Processing", async () => {
    bridge.handle("cancel_minimal_mode", { error: "window not found" });
    await mount();
    emit("minimal-error");

    fireEvent.click(pill());

    await waitFor(() => expect(consoleError).toHaveBeenCalledWith(expect.any(String), "window not found"));
    expectShows("Processing");
  });
});

describe("event subscriptions", () => {
  it("subscribes to both events while mounted and unsubscribes on unmount", async () => {
    const view = await mount();
    const live = (cmd: string) => bridge.callsOf(cmd).map((c) => c.args?.event);
    await waitFor(() =>
      expect(live("plugin:event|listen").length - live("plugin:event|unlisten").length).toBe(2),
    );
    expect(new Set(live("plugin:event|listen"))).toEqual(new Set(["minimal-error", "minimal-reset"]));

    view.unmount();
    await waitFor(() => expect(live("plugin:event|unlisten").length).toBe(live("plugin:event|listen").length));
    expect(() => bridge.emitEvent("minimal-error")).not.toThrow();
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("writes a refused subscription to the console", async () => {
    bridge.handle("plugin:event|listen", { error: "not allowed" });
    render(<MinimalIndicator />);
    await waitFor(() => expect(consoleError).toHaveBeenCalledWith(expect.stringContaining("minimal-error"), "not allowed"));
    expect(consoleError).toHaveBeenCalledWith(expect.stringContaining("minimal-reset"), "not allowed");
    expectShows("Processing");
  });
});
