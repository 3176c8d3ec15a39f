import { afterEach, describe, expect, it, vi } from "vitest";
import { copyAndClose, minimalAutoPaste, pasteAndClose, type AcceptSteps, type MinimalSteps } from "./accept-actions";

/** Steps that record their order; a named step fails when asked to. Each step resolves only after a macrotask, so order is not an accident of microtasks. */
function recorder<T extends object>(names: (keyof T)[], failing: string | null = null) {
  const order: string[] = [];
  const steps = Object.fromEntries(
    names.map((name) => [
      name,
      vi.fn(async (arg?: unknown) => {
        order.push(arg === undefined ? String(name) : `${String(name)}(${String(arg)})`);
        await new Promise((r) => setTimeout(r, 0));
        if (name === failing) throw new Error(`${String(name)} refused`);
      }),
    ]),
  ) as unknown as T;
  return { steps, order };
}

const ACCEPT: (keyof AcceptSteps)[] = ["writeClipboard", "restoreFocus", "simulatePaste", "resetAndHide"];

function acceptSteps(failing: string | null = null) {
  const { steps, order } = recorder<AcceptSteps>(ACCEPT, failing);
  const logs: string[] = [];
  steps.log = (m: string) => logs.push(m);
  return { steps, order, logs };
}

afterEach(() => vi.restoreAllMocks());

describe("copy and close", () => {
  it("writes the clipboard, restores the focus and hides, in that order, never pasting", async () => {
    const { steps, order, logs } = acceptSteps();
    await copyAndClose(steps, { text: "answer", source: "raw" });
    expect(order).toEqual(["writeClipboard(answer)", "restoreFocus", "resetAndHide"]);
    expect(logs).toEqual([
      "=== handleCopyAndClose called ===",
      "Copying raw result, length=6",
      "Text copied to clipboard",
      "Focus restored to previous window",
      "Window hidden",
    ]);
  });

  it("stops at a failed clipboard write: no focus change, window stays", async () => {
    const { steps, order } = acceptSteps("writeClipboard");
    await expect(copyAndClose(steps, { text: "a", source: "raw" })).rejects.toThrow("writeClipboard refused");
    expect(order).toEqual(["writeClipboard(a)"]);
  });

  it("goes on after a failed focus restore", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { steps, order, logs } = acceptSteps("restoreFocus");
    await copyAndClose(steps, { text: "a", source: "edited" });
    expect(order).toEqual(["writeClipboard(a)", "restoreFocus", "resetAndHide"]);
    expect(logs).toContain("Using edited result, length=1");
    expect(logs).toContain("Failed to restore focus: Error: restoreFocus refused");
  });

  it("does nothing without text", async () => {
    const { steps, order, logs } = acceptSteps();
    await copyAndClose(steps, null);
    expect(order).toEqual([]);
    expect(logs).toEqual(["=== handleCopyAndClose called ===", "No text to copy, aborting"]);
  });
});

describe("paste and close", () => {
  it("pastes after the focus is back and hides only after the paste was requested", async () => {
    const { steps, order, logs } = acceptSteps();
    await pasteAndClose(steps, { text: "diffed", source: "diff" });
    expect(order).toEqual(["writeClipboard(diffed)", "restoreFocus", "simulatePaste", "resetAndHide"]);
    expect(logs).toEqual([
      "=== handlePasteAndClose called ===",
      "Using diff-adjusted text, length=6",
      "Text written to clipboard",
      "Focus restored to previous window",
      "Paste command simulated",
      "Window hidden after paste",
    ]);
  });

  it.each([
    { failing: "restoreFocus", order: ["writeClipboard(t)", "restoreFocus", "simulatePaste", "resetAndHide"] },
    { failing: "simulatePaste", order: ["writeClipboard(t)", "restoreFocus", "simulatePaste", "resetAndHide"] },
  ])("a failed $failing is logged and the window still hides", async ({ failing, order: expected }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { steps, order } = acceptSteps(failing);
    await pasteAndClose(steps, { text: "t", source: "raw" });
    expect(order).toEqual(expected);
  });

  it("a failed clipboard write pastes nothing", async () => {
    const { steps, order } = acceptSteps("writeClipboard");
    await expect(pasteAndClose(steps, { text: "t", source: "raw" })).rejects.toThrow();
    expect(order).toEqual(["writeClipboard(t)"]);
  });
});

describe("the paste of a minimal-mode run", () => {
  const MINIMAL: (keyof MinimalSteps)[] = ["writeClipboard", "hideIndicator", "restoreFocus", "sleep", "simulatePaste", "resetAndHide"];

  it("runs every step in order with a 50 ms wait before the paste keystroke", async () => {
    const { steps, order } = recorder<MinimalSteps>(MINIMAL);
    await minimalAutoPaste(steps, "result");
    expect(order).toEqual([
      "writeClipboard(result)",
      "hideIndicator",
      "restoreFocus",
      "sleep(50)",
      "simulatePaste",
      "resetAndHide",
    ]);
  });

  it.each(["writeClipboard", "hideIndicator", "restoreFocus", "simulatePaste"])(
    "a failing %s ends the sequence and the page is still reset",
    async (failing) => {
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const { steps, order } = recorder<MinimalSteps>(MINIMAL, failing);
      await minimalAutoPaste(steps, "r");
      const upTo = order.findIndex((s) => s.startsWith(failing));
      expect(order.slice(upTo + 1)).toEqual(["resetAndHide"]);
      expect(error).toHaveBeenCalledWith("Minimal mode auto-paste failed:", expect.any(Error));
    },
  );
});
