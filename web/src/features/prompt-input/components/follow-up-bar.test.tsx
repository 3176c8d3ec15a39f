import { cleanup, fireEvent, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderWithPage } from "../../../test/render";
import { chipBarSpies, stubLayoutApis, windowKeys } from "../prompt-input-fixtures";
import { FollowUpBar } from "./follow-up-bar";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
  stubLayoutApis();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  native.uninstall();
});

function renderBar({ busy = false, hostedRoute = false } = {}) {
  const bar = chipBarSpies({ hostedRoute });
  const onSend = vi.fn();
  const fieldRef = createRef<HTMLTextAreaElement>();
  const view = renderWithPage(<FollowUpBar {...bar} busy={busy} onSend={onSend} fieldRef={fieldRef} />);
  return { ...view, bar, onSend, fieldRef };
}

const field = () => screen.getByRole("textbox", { name: "Follow up on this result..." }) as HTMLTextAreaElement;
const hint = () => document.querySelector("[data-part=follow-up-hint]");
const type = (value: string) => fireEvent.change(field(), { target: { value } });
const sendButton = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;

describe("FollowUpBar: field", () => {
  it("leaves the focus alone when shown, hands the field to the page's ref, and shows the F hint until focused", () => {
    const { fieldRef } = renderBar();
    expect(fieldRef.current).toBe(field());
    expect(document.activeElement).not.toBe(field());
    expect(hint()!.textContent).toBe("FFollow up on this result...");
    expect(field().placeholder).toBe("");

    fireEvent.focus(field());
    expect(hint()).toBeNull();
    expect(field().placeholder).toBe("Follow up on this result...");
    type("more");
    fireEvent.blur(field());
    expect(hint()).toBeNull();
  });

  it("asks the window to follow each text change", () => {
    const { bar } = renderBar();
    type("a");
    type("a\nb");
    expect(bar.onTriggerResize).toHaveBeenCalledTimes(2);
  });
});

describe("FollowUpBar: keys in the field", () => {
  it.each([
    ["Enter", { key: "Enter" }],
    ["Shift+Enter", { key: "Enter", shiftKey: true }],
    ["Alt+Enter", { key: "Enter", altKey: true }],
  ])("%s types a line break and never reaches the page", (_, init) => {
    const { onSend } = renderBar();
    field().focus();
    type("keep going");
    const keys = windowKeys();
    const notPrevented = fireEvent.keyDown(field(), init);
    keys.stop();
    expect(notPrevented).toBe(true);
    expect(keys.seen).toEqual([]);
    expect(onSend).not.toHaveBeenCalled();
  });

  it.each([
    ["Ctrl+Enter", { ctrlKey: true }],
    ["Meta+Enter", { metaKey: true }],
  ])("%s sends the trimmed text, clears the field and stays in it", (_, modifiers) => {
    const { onSend } = renderBar();
    field().focus();
    type("  and shorter please \n");
    const keys = windowKeys();
    fireEvent.keyDown(field(), { key: "Enter", ...modifiers });
    keys.stop();
    expect(onSend.mock.calls).toEqual([["and shorter please"]]);
    expect(field().value).toBe("");
    expect(keys.seen).toEqual([]);
  });

  it.each([
    ["while busy", true, "make it formal"],
    ["with only blanks", false, "  \n "],
  ])("sends nothing %s", (_, busy, text) => {
    const { onSend } = renderBar({ busy });
    type(text);
    fireEvent.keyDown(field(), { key: "Enter", ctrlKey: true });
    expect(sendButton().disabled).toBe(true);
    expect(onSend).not.toHaveBeenCalled();
    expect(field().value).toBe(text);
  });

  it("the send button sends like Ctrl+Enter", () => {
    const { onSend } = renderBar();
    type(" again ");
    fireEvent.click(sendButton());
    expect(onSend).toHaveBeenCalledWith("again");
    expect(field().value).toBe("");
  });

  it("Esc takes the focus from the field and stops there", () => {
    renderBar();
    field().focus();
    const keys = windowKeys();
    fireEvent.keyDown(field(), { key: "Escape" });
    keys.stop();
    expect(document.activeElement).not.toBe(field());
    expect(keys.seen).toEqual([]);
  });
});

describe("FollowUpBar: searches", () => {
  it("Ctrl+Shift+P opens the prompt search in place of the field; its Enter chooses without reaching the page", () => {
    const { bar } = renderBar();
    fireEvent.keyDown(document.body, { key: "P", ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole("textbox", { name: "Follow up on this result..." })).toBeNull();
    const input = screen.getByPlaceholderText("Search prompt...");
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual([[280]]);

    fireEvent.change(input, { target: { value: "trans" } });
    const keys = windowKeys();
    fireEvent.keyDown(input, { key: "Enter" });
    keys.stop();
    expect(keys.seen).toEqual([]);
    expect(bar.onSelectPrompt).toHaveBeenCalledWith("p-tr");
    expect(document.activeElement).toBe(field());
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual([[280], [0]]);
  });

  it.each([
    [false, "model-search"],
    [true, "normal"],
  ])("Ctrl+Shift+7 with hosted route %s gives %s mode", (hostedRoute, mode) => {
    const { container } = renderBar({ hostedRoute });
    fireEvent.keyDown(document.body, { key: "&", code: "Digit7", ctrlKey: true, shiftKey: true });
    expect(container.querySelector("[data-part=follow-up]")!.getAttribute("data-mode")).toBe(mode);
  });

  it("switching to the hosted route closes an open model search", () => {
    const { bar, container, rerender } = renderBar();
    fireEvent.click(document.querySelector("[data-chip=model]")!);
    expect(container.querySelector("[data-part=follow-up]")!.getAttribute("data-mode")).toBe("model-search");
    rerender(<FollowUpBar {...bar} hostedRoute busy={false} onSend={vi.fn()} />);
    expect(container.querySelector("[data-part=follow-up]")!.getAttribute("data-mode")).toBe("normal");
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual([[280], [0]]);
  });
});
