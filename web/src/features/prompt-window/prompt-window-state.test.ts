import { describe, expect, it } from "vitest";
import type { Prompt } from "../prompts/api/prompt-record";
import {
  INITIAL_PAGE_STATE,
  RESET_AND_HIDE,
  acceptedText,
  buildRunRecord,
  choosePageView,
  decidePendingStart,
  manualRunText,
  planOpening,
  waitingExcerpt,
  type PageState,
  type RunOutputs,
} from "./prompt-window-state";

const prompt = (id: string, extra: Partial<Prompt> = {}): Prompt => ({
  id,
  name: id.toUpperCase(),
  prompt: `template of ${id}: {{input}}`,
  order: 0,
  shortcut: null,
  provider: "openrouter",
  model: "anthropic/claude",
  showDiff: false,
  diffMode: "inline",
  diffAlgorithm: "word",
  useSelectedText: true,
  minimalMode: false,
  routingSort: "price",
  pinnedProvider: null,
  temperature: 0.3,
  topP: null,
  maxTokens: 400,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
});
const PROMPTS = [prompt("a"), prompt("b"), prompt("c")];

const IDLE_RUN: RunOutputs = {
  isLoading: false,
  isStreaming: false,
  isGenerating: false,
  streamingText: "",
  result: null,
  error: null,
};

describe("an opening", () => {
  const dirty: PageState = {
    ...INITIAL_PAGE_STATE,
    hasExecuted: true,
    lastInput: "old",
    diffBase: "old",
    manualInput: "typed",
    context: "ctx",
    contextSource: "selection",
    runMode: "manual",
    editing: true,
    editText: "x",
    editedResult: "y",
  };

  it.each([
    {
      name: "prompt shortcut with a known prompt runs at once on the captured text",
      payload: { prompt_id: "b", source: "clipboard", content: "captured", content_source: "selection" },
      scheduled: "captured",
      context: "",
      selected: "b",
    },
    {
      name: "prompt shortcut with empty content still runs (the template alone)",
      payload: { prompt_id: "b", source: "clipboard", content: "" },
      scheduled: "",
      context: "",
      selected: "b",
    },
    {
      name: "global shortcut with a selection shows the input view with the selection as context",
      payload: { prompt_id: "", source: "manual", content: "picked", content_source: "selection" },
      scheduled: null,
      context: "picked",
      contextSource: "selection",
      selected: null,
    },
    {
      name: "clipboard content without a source counts as clipboard",
      payload: { prompt_id: "", source: "manual", content: "clip", content_source: "" },
      scheduled: null,
      context: "clip",
      contextSource: "clipboard",
      selected: null,
    },
    {
      name: "a clipboard source without a prompt id does not run",
      payload: { prompt_id: "", source: "clipboard", content: "clip" },
      scheduled: null,
      context: "clip",
      contextSource: "clipboard",
      selected: null,
    },
    {
      name: "a manual opening with a prompt id selects it but waits for input",
      payload: { prompt_id: "a", source: "manual", content: "" },
      scheduled: null,
      context: "",
      contextSource: "",
      selected: "a",
    },
  ])("$name", ({ payload, scheduled, context, contextSource, selected }) => {
    const plan = planOpening(payload, PROMPTS);
    const next = { ...dirty, ...plan.patch };
    expect(next.open).toBe(true);
    expect(next.selectedPromptId).toBe(selected);
    expect(next.rememberedPromptId).toBe(selected);
    expect(next.context).toBe(context);
    if (contextSource !== undefined) expect(next.contextSource).toBe(contextSource);
    // Nothing of the last opening survives.
    expect([next.hasExecuted, next.lastInput, next.manualInput, next.runMode, next.editing, next.editedResult]).toEqual([
      false,
      "",
      "",
      null,
      false,
      null,
    ]);
    expect(plan.scheduled?.text ?? null).toBe(scheduled);
  });

  it("carries the prompt's own settings into the scheduled run, and none for an unknown id", () => {
    const known = planOpening({ prompt_id: "b", source: "clipboard", content: "t" }, PROMPTS);
    expect(known.scheduled?.overrides).toEqual({
      provider: "openrouter",
      model: "anthropic/claude",
      promptTemplate: "template of b: {{input}}",
      routingSort: "price",
      pinnedProvider: null,
      temperature: 0.3,
      topP: null,
      maxTokens: 400,
    });
    const unknown = planOpening({ prompt_id: "zz", source: "clipboard", content: "t" }, PROMPTS);
    expect(unknown.scheduled).toEqual({ text: "t", overrides: null });
  });

  it("takes minimal mode from the payload", () => {
    expect(planOpening({ prompt_id: "a", source: "clipboard", minimal_mode: true }, PROMPTS).patch.minimal).toBe(true);
    expect(planOpening({ prompt_id: "a", source: "clipboard", minimal_mode: null }, PROMPTS).patch.minimal).toBe(false);
  });
});

describe("the start rule of a waiting run", () => {
  const pending: PageState = {
    ...INITIAL_PAGE_STATE,
    open: true,
    pendingRunMode: "clipboard",
    pendingText: "text",
    pendingOverrides: { model: "m" },
  };
  const ctx = { runLoading: false, listLoading: false, prompts: PROMPTS };

  it.each([
    { name: "closed page", state: { ...pending, open: false }, ctx, kind: "wait" },
    { name: "no pending run", state: { ...pending, pendingRunMode: null }, ctx, kind: "wait" },
    { name: "a run is loading", state: pending, ctx: { ...ctx, runLoading: true }, kind: "wait" },
    {
      name: "remembered prompt not selected yet",
      state: { ...pending, rememberedPromptId: "a", selectedPromptId: "b" },
      ctx,
      kind: "wait",
    },
    {
      name: "selection dropped while the list loads",
      state: { ...pending, rememberedPromptId: "a", selectedPromptId: null },
      ctx: { ...ctx, listLoading: true },
      kind: "wait",
    },
    {
      name: "selected prompt while the list loads",
      state: { ...pending, rememberedPromptId: "a", selectedPromptId: "a" },
      ctx: { ...ctx, listLoading: true },
      kind: "wait",
    },
  ])("waits: $name", ({ state, ctx: c, kind }) => {
    expect(decidePendingStart(state, c).kind).toBe(kind);
  });

  it("goes on as a quick prompt when the remembered prompt was dropped from the selection", () => {
    const d = decidePendingStart({ ...pending, rememberedPromptId: "gone", selectedPromptId: null }, ctx);
    expect(d).toEqual({ kind: "update", patch: { rememberedPromptId: null, pendingOverrides: null } });
  });

  it("falls back to a quick prompt, with its log line, when the selected prompt is not in the list", () => {
    const d = decidePendingStart({ ...pending, rememberedPromptId: "gone", selectedPromptId: "gone" }, ctx);
    expect(d).toEqual({
      kind: "update",
      patch: { selectedPromptId: null, rememberedPromptId: null, pendingOverrides: null },
      log: "Prompt 'gone' not found. Falling back to Quick Prompt execution.",
    });
  });

  it("starts with the pending text and overrides and clears the pending run", () => {
    const d = decidePendingStart({ ...pending, rememberedPromptId: "a", selectedPromptId: "a" }, ctx);
    expect(d).toEqual({
      kind: "start",
      patch: { pendingRunMode: null, rememberedPromptId: null, pendingText: null, pendingOverrides: null },
      text: "text",
      overrides: { model: "m" },
    });
  });

  it("an opening followed by the rule until it starts gives exactly one start", () => {
    let state: PageState = { ...INITIAL_PAGE_STATE, ...planOpening({ prompt_id: "c", source: "clipboard", content: "x" }, PROMPTS).patch };
    state = { ...state, pendingText: "x", pendingRunMode: "clipboard" };
    const starts: string[] = [];
    for (let i = 0; i < 5; i++) {
      const d = decidePendingStart(state, ctx);
      if (d.kind === "wait") break;
      state = { ...state, ...d.patch };
      if (d.kind === "start") starts.push(d.text);
    }
    expect(starts).toEqual(["x"]);
  });
});

describe("the manual run text", () => {
  it.each([
    ["instruction and context", "Fix this", "the text", "Fix this\n\nthe text"],
    ["blank instruction uses the context alone", "  \n", "the text", "the text"],
    ["no context", "Write a haiku", "", "Write a haiku"],
    ["instruction kept untrimmed", " shout ", "ctx", " shout \n\nctx"],
  ])("%s", (_name, manual, context, expected) => {
    expect(manualRunText(manual, context)).toBe(expected);
  });
});

describe("the view", () => {
  const open = { ...INITIAL_PAGE_STATE, open: true };
  it.each([
    { name: "closed", state: INITIAL_PAGE_STATE, run: IDLE_RUN, view: "none" },
    { name: "minimal never shows", state: { ...open, minimal: true }, run: { ...IDLE_RUN, result: "r" }, view: "none" },
    { name: "fresh opening", state: open, run: IDLE_RUN, view: "input" },
    { name: "pending run", state: { ...open, pendingRunMode: "clipboard" as const }, run: IDLE_RUN, view: "waiting" },
    { name: "manual run submitted", state: { ...open, hasExecuted: true, runMode: "manual" as const }, run: { ...IDLE_RUN, isLoading: true }, view: "submitting" },
    { name: "streaming", state: open, run: { ...IDLE_RUN, isLoading: true, isStreaming: true, streamingText: "He" }, view: "result" },
    { name: "error", state: open, run: { ...IDLE_RUN, error: new Error("x") }, view: "result" },
  ])("$name → $view", ({ state, run, view }) => {
    expect(choosePageView(state, run)).toBe(view);
  });

  it.each([
    ["short", "one\ntwo", "one\ntwo"],
    ["four lines", "1\n2\n3\n4", "1\n2\n3..."],
    ["long line", "x".repeat(250), `${"x".repeat(200)}...`],
    ["exactly 200", "y".repeat(200), "y".repeat(200)],
  ])("waiting excerpt: %s", (_n, text, expected) => {
    expect(waitingExcerpt(text)).toBe(expected);
  });
});

describe("the accepted text", () => {
  const run = { result: "raw result", streamingText: "" };
  it.each([
    { name: "edit wins over diff", edited: "mine", diff: true, expected: { text: "mine", source: "edited" } },
    { name: "diff composition when shown", edited: null, diff: true, expected: { text: "composed", source: "diff" } },
    { name: "raw when the diff is off", edited: null, diff: false, expected: { text: "raw result", source: "raw" } },
  ])("$name", ({ edited, diff, expected }) => {
    expect(acceptedText({ editedResult: edited }, run, diff, () => "composed")).toEqual(expected);
  });
  it("takes what has streamed so far", () => {
    expect(acceptedText({ editedResult: null }, { result: null, streamingText: "part" }, false, null)).toEqual({
      text: "part",
      source: "raw",
    });
  });
});

describe("the run record", () => {
  const stats = { tokens: { total: 30, input: 10, output: 20 }, duration: 1234, ttftMs: 210 };
  it("records a hosted quick prompt as the hosted plan", () => {
    const record = buildRunRecord(
      { prompt: null, hostedRoute: true, provider: "openrouter", model: "x/y" },
      "input",
      "output",
      stats,
    );
    expect(record).toEqual({
      promptId: null,
      promptName: "Quick Prompt",
      promptText: "",
      inputText: "input",
      resultText: "output",
      provider: "openai",
      model: "hosted",
      tokens: { total: 30, input: 10, output: 20 },
      durationMs: 1234,
      ttftMs: 210,
      planType: "hosted",
    });
  });
  it("records a saved prompt on the user's own key with its provider and model", () => {
    const record = buildRunRecord(
      { prompt: PROMPTS[1]!, hostedRoute: false, provider: "openrouter", model: "anthropic/claude" },
      "in",
      "out",
      { tokens: { total: 0, input: 0, output: 0 }, duration: 5 },
    );
    expect(record).toMatchObject({
      promptId: "b",
      promptName: "B",
      promptText: "template of b: {{input}}",
      provider: "openrouter",
      model: "anthropic/claude",
      ttftMs: null,
      planType: null,
    });
  });
});

describe("reset and hide", () => {
  it("closes the page and drops the pending run but keeps the route and model", () => {
    const model = { label: "M", name: "m", provider: "openai" as const };
    const state: PageState = {
      ...INITIAL_PAGE_STATE,
      open: true,
      hostedRoute: false,
      selectedModel: model,
      pendingRunMode: "clipboard",
      pendingText: "t",
      selectedPromptId: "a",
      minimal: true,
    };
    const after = { ...state, ...RESET_AND_HIDE };
    expect(after).toMatchObject({ open: false, pendingRunMode: null, pendingText: null, selectedPromptId: null, minimal: false });
    expect(after.hostedRoute).toBe(false);
    expect(after.selectedModel).toBe(model);
  });
});
