// The prompt window's page as a whole, against the fake native side: an
// opening comes in, the run streams, the user accepts, and the native calls
// happen in the order that makes the paste land where the text came from.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { seedPrompts } from "../../features/prompts/prompt-fixtures";
import { installFakeNative, type FakeNative } from "../../test/fake-native";
import { captureLlmStreams, tokenMessage, type CapturedStream, type LlmStreams } from "../../test/llm-streams";
import { PromptPage } from "./PromptPage";

const STATS = { tokens: { total: 30, input: 10, output: 20 }, duration: 420 };

let native: FakeNative;
let llm: LlmStreams;
let streams: CapturedStream[];

const ACCEPT_COMMANDS = new Set([
  "plugin:clipboard-manager|write_text",
  "restore_previous_focus",
  "simulate_paste_command",
  "hide_minimal_indicator",
  "show_minimal_indicator_error",
  "plugin:window|hide",
]);
const acceptCalls = () => native.calls.filter((c) => ACCEPT_COMMANDS.has(c.cmd)).map((c) => c.cmd);

beforeEach(async () => {
  native = await installFakeNative();
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  seedPrompts(native.db, [
    { id: "fix", name: "Fix grammar", order: 0 },
    { id: "short", name: "Shorten", order: 1 },
  ]);
  native.stores.writeFile("settings.json", { SOUND_ENABLED: false });
  llm = captureLlmStreams(native);
  streams = llm.list;
  native.answer("take_pending_prompt", null);
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  native.uninstall();
  vi.restoreAllMocks();
});

const send = (n: number, ...messages: unknown[]) => llm.send(n, ...messages);
const token = tokenMessage;
const complete = (text: string) => ({ event: "Complete", data: { text, stats: STATS } });

async function mountPage() {
  render(<PromptPage />);
  // The page listens before it takes the pending slot.
  await waitFor(() => expect(native.callsOf("take_pending_prompt")).toHaveLength(1));
}

function open(payload: Record<string, unknown>) {
  act(() => native.emit("open_prompt", { source: "clipboard", content: "", content_source: "", minimal_mode: false, ...payload }));
}

const runRows = () => {
  const result = native.db.exec(
    "SELECT prompt_id, prompt_name, input_text, result_text, provider, model, tokens_total, plan_type FROM prompt_runs",
  );
  return result[0]?.values ?? [];
};

async function streamedResult(text = "Their going home.") {
  await mountPage();
  open({ prompt_id: "fix", content: text });
  await waitFor(() => expect(streams).toHaveLength(1));
  send(0, token("They're "), token("going"));
  await screen.findByText(/They're going/);
  send(0, token(" home."), complete("They're going home."));
  await waitFor(() => expect(runRows()).toHaveLength(1));
}

describe("a prompt shortcut's opening", () => {
  it("runs the prompt on the captured text at once and records the run", async () => {
    await streamedResult();
    expect(streams[0]!.args).toMatchObject({ text: "Their going home." });
    expect(runRows()[0]).toEqual([
      "fix",
      "Fix grammar",
      "Their going home.",
      "They're going home.",
      "openai",
      "hosted",
      30,
      "hosted",
    ]);
  });

  it("Enter copies and closes without pasting, in order", async () => {
    await streamedResult();
    fireEvent.keyDown(window, { key: "Enter" });
    await waitFor(() => expect(acceptCalls()).toEqual(["plugin:clipboard-manager|write_text", "restore_previous_focus", "plugin:window|hide"]));
    expect(native.callsOf("plugin:clipboard-manager|write_text")[0]!.args).toEqual({ text: "They're going home." });
  });

  it("Shift+Enter pastes after the focus is back and hides last", async () => {
    await streamedResult();
    fireEvent.keyDown(window, { key: "Enter", shiftKey: true });
    await waitFor(() =>
      expect(acceptCalls()).toEqual([
        "plugin:clipboard-manager|write_text",
        "restore_previous_focus",
        "simulate_paste_command",
        "plugin:window|hide",
      ]),
    );
  });

  it("a failed clipboard write keeps the window open and the focus where it is", async () => {
    await streamedResult();
    vi.spyOn(console, "error").mockImplementation(() => {});
    native.fail("plugin:clipboard-manager|write_text", "clipboard busy");
    fireEvent.keyDown(window, { key: "Enter", shiftKey: true });
    await waitFor(() => expect(acceptCalls()).toEqual(["plugin:clipboard-manager|write_text"]));
    await new Promise((r) => setTimeout(r, 20));
    expect(acceptCalls()).toEqual(["plugin:clipboard-manager|write_text"]);
    expect(screen.getByText(/They're going home/)).toBeTruthy();
  });

  it("Enter while the answer still streams copies the text so far and cancels the run", async () => {
    await mountPage();
    open({ prompt_id: "fix", content: "x" });
    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, token("Half an"));
    await screen.findByText(/Half an/);
    fireEvent.keyDown(window, { key: "Enter" });
    await waitFor(() => expect(native.callsOf("plugin:window|hide")).toHaveLength(1));
    expect(native.callsOf("plugin:clipboard-manager|write_text")[0]!.args).toEqual({ text: "Half an" });
    expect(native.callsOf("cancel_llm")[0]!.args).toMatchObject({ requestId: "req-1" });
  });

  it("the same opening from the slot and the event starts one visible run", async () => {
    const payload = { prompt_id: "short", source: "clipboard", content: "twice", content_source: "selection", minimal_mode: false };
    native.answer("take_pending_prompt", payload);
    render(<PromptPage />);
    act(() => native.emit("open_prompt", payload));
    await waitFor(() => expect(streams.length).toBeGreaterThanOrEqual(1));
    await new Promise((r) => setTimeout(r, 30));
    const last = streams.length - 1;
    send(last, token("done"), complete("done"));
    await waitFor(() => expect(runRows()).toHaveLength(1));
    // Any earlier run of the same opening was cancelled by the second delivery.
    expect(native.callsOf("cancel_llm").length).toBeGreaterThanOrEqual(last);
  });
});

describe("the input view", () => {
  it("a typed instruction on the clipboard context runs as a hosted quick prompt", async () => {
    await mountPage();
    open({ prompt_id: "", source: "manual", content: "the context", content_source: "clipboard" });
    const field = await screen.findByPlaceholderText("Add instructions for this text...");
    expect(screen.getByText("Clipboard text")).toBeTruthy();
    fireEvent.change(field, { target: { value: "Translate" } });
    fireEvent.keyDown(field, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(streams).toHaveLength(1));
    expect(streams[0]!.args).toMatchObject({ text: "Translate\n\nthe context", promptTemplate: "" });
    send(0, complete("Übersetzt"));
    await waitFor(() => expect(runRows()).toHaveLength(1));
    expect(runRows()[0]).toEqual([null, "Quick Prompt", "Translate\n\nthe context", "Übersetzt", "openai", "hosted", 30, "hosted"]);
  });

  it("Esc restores the focus and hides; Esc in the field hides without restoring", async () => {
    await mountPage();
    open({ prompt_id: "", source: "manual", content: "" });
    const field = await screen.findByPlaceholderText("What would you like to do?");
    fireEvent.keyDown(field, { key: "Escape" });
    await waitFor(() => expect(acceptCalls()).toEqual(["plugin:window|hide"]));
    open({ prompt_id: "", source: "manual", content: "" });
    await screen.findByPlaceholderText("What would you like to do?");
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(acceptCalls()).toEqual(["plugin:window|hide", "restore_previous_focus", "plugin:window|hide"]));
  });
});

describe("the follow-up field", () => {
  it("Shift+Enter there adds a line break and never pastes; Ctrl+Enter sends the follow-up on the shown text", async () => {
    await streamedResult();
    const field = screen.getByLabelText("Follow up on this result...") as HTMLTextAreaElement;
    field.focus();
    fireEvent.change(field, { target: { value: "Make it formal" } });
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    await new Promise((r) => setTimeout(r, 10));
    expect(acceptCalls()).toEqual([]);
    fireEvent.keyDown(field, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(streams).toHaveLength(2));
    expect(streams[1]!.args).toMatchObject({ text: "Make it formal\n\nThey're going home." });
  });
});

describe("minimal mode", () => {
  it("shows nothing, then pastes the result by itself with a wait before the keystroke", async () => {
    await mountPage();
    const times: Record<string, number> = {};
    for (const cmd of ["restore_previous_focus", "simulate_paste_command"]) {
      native.answer(cmd, () => {
        times[cmd] = performance.now();
        return null;
      });
    }
    open({ prompt_id: "fix", content: "quiet", minimal_mode: true });
    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, token("Quiet"));
    expect(screen.queryByText(/Quiet/)).toBeNull();
    send(0, complete("Quiet."));
    await waitFor(() => expect(native.callsOf("plugin:window|hide")).toHaveLength(1));
    expect(acceptCalls()).toEqual([
      "plugin:clipboard-manager|write_text",
      "hide_minimal_indicator",
      "restore_previous_focus",
      "simulate_paste_command",
      "plugin:window|hide",
    ]);
    expect(times.simulate_paste_command! - times.restore_previous_focus!).toBeGreaterThanOrEqual(45);
    expect(runRows()).toHaveLength(1);
  });

  it("a failed run hands the error to the indicator and leaves the clipboard alone", async () => {
    await mountPage();
    open({ prompt_id: "fix", content: "quiet", minimal_mode: true });
    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, { event: "Error", data: { error: "API error (401): bad key" } });
    await waitFor(() => expect(acceptCalls()).toEqual(["show_minimal_indicator_error", "plugin:window|hide"]));
    expect(runRows()).toHaveLength(0);
  });

  it("the indicator's cancel stops the run and resets the page", async () => {
    await mountPage();
    open({ prompt_id: "fix", content: "quiet", minimal_mode: true });
    await waitFor(() => expect(streams).toHaveLength(1));
    await waitFor(() => expect(native.calls.some((c) => c.cmd === "stream_llm")).toBe(true));
    act(() => native.emit("cancel-minimal", null));
    await waitFor(() => expect(native.callsOf("cancel_llm").length).toBeGreaterThanOrEqual(1));
    await waitFor(() => expect(native.callsOf("plugin:window|hide")).toHaveLength(1));
    expect(native.callsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
  });
});
