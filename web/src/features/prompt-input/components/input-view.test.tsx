import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderWithPage } from "../../../test/render";
import { AUTO_MODEL, OPENAI_MODELS, type ModelEntry } from "../../models/api/model-lists";
import { chipBarSpies, makePrompt, stubLayoutApis, windowKeys } from "../prompt-input-fixtures";
import { InputView, type InputViewProps } from "./input-view";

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

type Start = Partial<Omit<InputViewProps, "onManualInputChange" | "onSelectPrompt" | "onSelectModel">>;

// A host that owns the state the way the page controller does and records every callback.
function renderInput(start: Start = {}) {
  const bar = chipBarSpies(start);
  const spies = {
    onSubmit: vi.fn(),
    onEscapeInField: vi.fn(),
    onClearContext: vi.fn(),
    onManualInputChange: vi.fn(),
  };
  function Host() {
    const [manualInput, setManualInput] = useState(start.manualInput ?? "");
    const [selectedPromptId, setSelected] = useState(start.selectedPromptId ?? null);
    const [currentModel, setModel] = useState<ModelEntry | null>(bar.currentModel);
    return (
      <InputView
        {...bar}
        {...spies}
        context={start.context ?? ""}
        contextSource={start.contextSource ?? ""}
        submitting={start.submitting ?? false}
        manualInput={manualInput}
        onManualInputChange={(value) => {
          spies.onManualInputChange(value);
          setManualInput(value);
        }}
        selectedPromptId={selectedPromptId}
        onSelectPrompt={(id) => {
          bar.onSelectPrompt(id);
          setSelected(id);
        }}
        currentModel={currentModel}
        onSelectModel={(model) => {
          bar.onSelectModel(model);
          setModel(model);
        }}
      />
    );
  }
  const view = renderWithPage(<Host />);
  return { ...view, bar, spies };
}

const field = () => screen.getByRole("textbox") as HTMLTextAreaElement;
const sendButton = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
const press = (init: KeyboardEventInit & { key: string }, target: Element = document.activeElement ?? document.body) =>
  fireEvent.keyDown(target, init);
const searchInput = (placeholder: string) => screen.queryByPlaceholderText(placeholder) as HTMLInputElement | null;
const options = () => screen.queryAllByRole("option");
const optionTexts = () => options().map((o) => o.textContent);

describe("InputView: instruction field and send button", () => {
  it.each([
    ["nothing typed, no context", "", "", false],
    ["only blanks typed", "  \n ", "", false],
    ["an instruction", "  fix it ", "", true],
    ["a context and no instruction", "", "some text", true],
    ["a context and blanks", "   ", "some text", true],
  ])("send is enabled with %s: %s", (_, manualInput, context, enabled) => {
    const { spies } = renderInput({ manualInput, context, contextSource: "clipboard" });
    expect(sendButton().disabled).toBe(!enabled);
    fireEvent.click(sendButton());
    expect(spies.onSubmit).toHaveBeenCalledTimes(enabled ? 1 : 0);
  });

  it.each([
    ["selection", "Selected text"],
    ["clipboard", "Clipboard text"],
    ["", "Clipboard text"],
  ])("with a context from %j shows the pill %j, keeps line breaks and switches the placeholder", (source, label) => {
    const { spies, container } = renderInput({ context: "line one\nline two", contextSource: source });
    const pill = container.querySelector("[data-part=context-pill]") as HTMLElement;
    expect(within(pill).getByText(label)).toBeTruthy();
    expect(within(pill).getByText(/line one/).textContent).toBe("line one\nline two");
    expect(field().placeholder).toBe("Add instructions for this text...");
    fireEvent.click(within(pill).getByRole("button"));
    expect(spies.onClearContext).toHaveBeenCalledOnce();
  });

  it("without a context shows no pill and the plain placeholder", () => {
    const { container } = renderInput();
    expect(container.querySelector("[data-part=context-pill]")).toBeNull();
    expect(field().placeholder).toBe("What would you like to do?");
  });

  it("takes the focus when shown and asks the window to follow each text change", () => {
    const { spies, bar } = renderInput({ manualInput: "draft" });
    expect(document.activeElement).toBe(field());
    expect(field().selectionStart).toBe(5);
    expect(bar.onTriggerResize).not.toHaveBeenCalled();
    fireEvent.change(field(), { target: { value: "draft 2" } });
    fireEvent.change(field(), { target: { value: "draft 2\nmore" } });
    expect(spies.onManualInputChange.mock.calls).toEqual([["draft 2"], ["draft 2\nmore"]]);
    expect(bar.onTriggerResize).toHaveBeenCalledTimes(2);
  });

  it("handles Esc in the field itself, so the page's Esc does not run as well", () => {
    const { spies } = renderInput();
    const keys = windowKeys();
    press({ key: "Escape" }, field());
    keys.stop();
    expect(spies.onEscapeInField).toHaveBeenCalledOnce();
    expect(keys.seen).toEqual([]);
  });

  it("while submitting is dimmed and inert but keeps the typed text", () => {
    const { container, bar } = renderInput({ manualInput: "make it shorter", submitting: true });
    const view = container.querySelector("[data-view=input]") as HTMLElement;
    expect(view.className).toContain("opacity-50");
    expect(view.className).toContain("pointer-events-none");
    expect(field().value).toBe("make it shorter");
    expect(field().readOnly).toBe(true);
    expect(sendButton().disabled).toBe(true);
    press({ key: "P", ctrlKey: true, shiftKey: true });
    expect(searchInput("Search prompt...")).toBeNull();
    expect(bar.onPanelMinimum).not.toHaveBeenCalled();
  });
});

describe("InputView: chips", () => {
  it("cycles the prompt with the arrows and shows the name, or 'No prompt' in italics", () => {
    const { bar } = renderInput();
    const chip = document.querySelector("[data-chip=prompt]") as HTMLElement;
    expect(within(chip).getByText("No prompt").tagName).toBe("EM");
    const [back, , forward] = within(chip).getAllByRole("button");
    fireEvent.click(forward!);
    expect(within(chip).getByText("Fix grammar")).toBeTruthy();
    fireEvent.click(forward!);
    fireEvent.click(back!);
    fireEvent.click(back!);
    expect(vi.mocked(bar.onSelectPrompt).mock.calls).toEqual([["p-fix"], ["p-sum"], ["p-fix"], [null]]);
  });

  it.each([
    [true, "Hosted", false],
    [false, "BYOK", true],
  ])("on the hosted route %s shows %j, and the model chip only on the own-key route", (hostedRoute, label, modelChip) => {
    const { bar } = renderInput({ hostedRoute });
    const routing = document.querySelector("[data-chip=routing]") as HTMLElement;
    expect(routing.textContent).toBe(label);
    expect(routing.title).toBe("Switch between BYOK and hosted AI");
    expect(document.querySelector("[data-chip=model]") !== null).toBe(modelChip);
    if (modelChip) expect(document.querySelector("[data-chip=model]")!.textContent).toBe("GPT-5.2");
    fireEvent.click(routing);
    expect(bar.onToggleRoute).toHaveBeenCalledOnce();
  });
});

describe("InputView: opening the searches", () => {
  it.each([
    ["Ctrl+Shift+P", { key: "P", ctrlKey: true, shiftKey: true }, false, "prompt-search"],
    ["Meta+Shift+p", { key: "p", metaKey: true, shiftKey: true }, true, "prompt-search"],
    ["Ctrl+Shift+7 by key", { key: "7", ctrlKey: true, shiftKey: true }, false, "model-search"],
    ["Ctrl+Shift+7 by code (US '&')", { key: "&", code: "Digit7", ctrlKey: true, shiftKey: true }, false, "model-search"],
    ["Ctrl+Shift+7 by code (German '/')", { key: "/", code: "Digit7", ctrlKey: true, shiftKey: true }, false, "model-search"],
    ["Ctrl+Shift+7 on the hosted route", { key: "&", code: "Digit7", ctrlKey: true, shiftKey: true }, true, "normal"],
    ["Ctrl+P without Shift", { key: "p", ctrlKey: true }, false, "normal"],
    ["Shift+P without Ctrl", { key: "P", shiftKey: true }, false, "normal"],
  ])("%s gives %s mode", (_, init, hostedRoute, mode) => {
    const { container, bar } = renderInput({ hostedRoute });
    press(init);
    expect(container.querySelector("[data-view=input]")!.getAttribute("data-mode")).toBe(mode);
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual(mode === "normal" ? [] : [[280]]);
  });

  it("opens the prompt search from the chip name; Esc stays inside and returns to the field unchanged", () => {
    const { bar } = renderInput({ selectedPromptId: "p-sum" });
    fireEvent.click(document.querySelector("[data-part=prompt-name]")!);
    const input = searchInput("Search prompt...")!;
    expect(document.activeElement).toBe(input);
    // The chips stay, the close button takes the send button's place.
    expect(document.querySelector("[data-chip=prompt]")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();

    const keys = windowKeys();
    press({ key: "Escape" }, input);
    keys.stop();
    expect(keys.seen).toEqual([]);
    expect(searchInput("Search prompt...")).toBeNull();
    expect(document.activeElement).toBe(field());
    expect(bar.onSelectPrompt).not.toHaveBeenCalled();
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual([[280], [0]]);
  });

  it("the close button returns to normal mode and drops the panel minimum", () => {
    const { bar } = renderInput();
    press({ key: "P", ctrlKey: true, shiftKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(searchInput("Search prompt...")).toBeNull();
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual([[280], [0]]);
  });
});

describe("InputView: prompt search", () => {
  it("lists 'No prompt' then the prompts, marks and preselects the current one, and Enter chooses it", async () => {
    const { bar } = renderInput({ selectedPromptId: "p-sum" });
    press({ key: "P", ctrlKey: true, shiftKey: true });
    expect(optionTexts()).toEqual(["No prompt", "Fix grammar", "Summarize", "Translate"]);
    const current = screen.getByRole("option", { name: "Summarize" });
    expect(current.hasAttribute("data-checked")).toBe(true);
    await waitFor(() => expect(current.getAttribute("aria-selected")).toBe("true"));

    press({ key: "ArrowDown" });
    press({ key: "Enter" });
    expect(bar.onSelectPrompt).toHaveBeenLastCalledWith("p-tr");
    expect(searchInput("Search prompt...")).toBeNull();
    expect(document.activeElement).toBe(field());
    expect(document.querySelector("[data-chip=prompt]")!.textContent).toContain("Translate");
  });

  it.each([
    ["none", ["No prompt"]],
    ["no pr", ["No prompt"]],
    ["summ", ["Summarize"]],
    ["fxgr", ["Fix grammar"]],
    ["p-tr", []],
  ])("filters %j to %j", async (search, expected) => {
    renderInput();
    press({ key: "P", ctrlKey: true, shiftKey: true });
    fireEvent.change(searchInput("Search prompt...")!, { target: { value: search } });
    await waitFor(() => expect(optionTexts()).toEqual(expected));
    expect(screen.queryByText("No prompt found.") !== null).toBe(expected.length === 0);
  });

  it("keeps the list order while filtering, whatever scores best, and highlights the first match", async () => {
    const { bar } = renderInput({ prompts: [makePrompt("p-rw", "Rewrite text", 0), makePrompt("p-tr", "Translate", 1)] });
    press({ key: "P", ctrlKey: true, shiftKey: true });
    fireEvent.change(searchInput("Search prompt...")!, { target: { value: "t" } });
    await waitFor(() => expect(optionTexts()).toEqual(["No prompt", "Rewrite text", "Translate"]));
    await waitFor(() => expect(options()[0]!.getAttribute("aria-selected")).toBe("true"));
    fireEvent.change(searchInput("Search prompt...")!, { target: { value: "tra" } });
    await waitFor(() => expect(optionTexts()).toEqual(["Translate"]));
    press({ key: "Enter" });
    expect(bar.onSelectPrompt).toHaveBeenCalledWith("p-tr");
  });

  it("choosing 'No prompt' by click clears the selection", () => {
    const { bar } = renderInput({ selectedPromptId: "p-fix" });
    press({ key: "P", ctrlKey: true, shiftKey: true });
    fireEvent.click(screen.getByRole("option", { name: "No prompt" }));
    expect(bar.onSelectPrompt).toHaveBeenCalledWith(null);
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual([[280], [0]]);
  });
});

describe("InputView: model search", () => {
  const LLAMA = { id: "meta-llama/llama-3.3", name: "Meta: Llama 3.3" };
  const QWEN = { id: "qwen/qwen3", name: "Qwen3" };
  // Holds the OpenRouter answer until the test releases it.
  function serveOpenRouter() {
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const text = { input_modalities: ["text"], output_modalities: ["text"] };
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        await gate;
        return new Response(JSON.stringify({ data: [QWEN, LLAMA].map((m) => ({ ...m, architecture: text })) }));
      }),
    );
    return () => act(async () => release());
  }
  const openModelSearch = () => press({ key: "&", code: "Digit7", ctrlKey: true, shiftKey: true });
  const headings = () => [...document.querySelectorAll("[cmdk-group-heading]")].map((h) => h.textContent);

  it("groups OpenAI then OpenRouter, with a spinner until the list arrives and then its count", async () => {
    native.keyring.set("openai", "sk-a");
    native.keyring.set("openrouter", "sk-or");
    const release = serveOpenRouter();
    renderInput({ currentModel: OPENAI_MODELS[2]! });
    openModelSearch();
    await waitFor(() => expect(headings()).toEqual(["OpenAI", "OpenRouter"]));
    expect(document.querySelector("[cmdk-group-heading] [data-loading]")).not.toBeNull();
    expect(optionTexts()).toHaveLength(6);

    await release();
    await waitFor(() => expect(headings()).toEqual(["OpenAI", "OpenRouter(3)"]));
    expect(document.querySelector("[data-loading]")).toBeNull();
    expect(options().map((o) => o.getAttribute("data-value"))).toEqual([
      ...OPENAI_MODELS.map((m) => `openai:${m.name}`),
      "openrouter:openrouter/auto",
      "openrouter:meta-llama/llama-3.3",
      "openrouter:qwen/qwen3",
    ]);
    const current = options().find((o) => o.hasAttribute("data-checked"))!;
    expect(current.getAttribute("data-value")).toBe("openai:gpt-5");
    expect(current.getAttribute("aria-selected")).toBe("true");
  });

  it.each([
    ["by label", "llama 3", ["openrouter:meta-llama/llama-3.3"]],
    ["by id", "qwen/", ["openrouter:qwen/qwen3"]],
    ["by the auto id", "openrouter/auto", ["openrouter:openrouter/auto"]],
    ["with no match", "zzz", []],
  ])("matches %s: %j", async (_, search, expected) => {
    native.keyring.set("openrouter", "sk-or");
    const release = serveOpenRouter();
    renderInput({ currentModel: AUTO_MODEL });
    openModelSearch();
    await release();
    await waitFor(() => expect(options()).toHaveLength(3));
    expect(headings()).toEqual(["OpenRouter(3)"]);
    fireEvent.change(searchInput("Search models...")!, { target: { value: search } });
    await waitFor(() => expect(options().map((o) => o.getAttribute("data-value"))).toEqual(expected));
    expect(screen.queryByText("No model found.") !== null).toBe(expected.length === 0);
  });

  it("choosing sets the model and returns to the field", async () => {
    native.keyring.set("openai", "sk-a");
    serveOpenRouter();
    const { bar } = renderInput();
    openModelSearch();
    fireEvent.click(await screen.findByRole("option", { name: /GPT-4\.1/ }));
    expect(bar.onSelectModel).toHaveBeenCalledWith(OPENAI_MODELS[5]);
    expect(document.activeElement).toBe(field());
    expect(document.querySelector("[data-chip=model]")!.textContent).toBe("GPT-4.1");
  });

  it("without any stored key shows only the hint, and Esc still closes it", async () => {
    serveOpenRouter();
    const { bar } = renderInput();
    openModelSearch();
    await screen.findByText("Add an API key in Settings to see models");
    expect(searchInput("Search models...")).toBeNull();
    expect(options()).toEqual([]);
    const keys = windowKeys();
    press({ key: "Escape" });
    keys.stop();
    expect(keys.seen).toEqual([]);
    expect(document.activeElement).toBe(field());
    expect(vi.mocked(bar.onPanelMinimum).mock.calls).toEqual([[280], [0]]);
  });
});
