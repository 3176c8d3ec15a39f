// The prompt window's page state and the rules that move it: the intake of
// an opening, the start of a waiting run, the input text of a manual run,
// which view shows, and the record of a finished run. Everything here is
// pure; the controller hook applies it and talks to the native side.
import type { DiffAlgorithm, DiffMode } from "../diff";
import type { RunOverrides } from "../llm/hooks/llm-run";
import type { RunStats } from "../llm/api/stream-message";
import type { LlmRunState } from "../llm/hooks/use-llm-run";
import type { ModelEntry } from "../models/api/model-lists";
import type { Prompt } from "../prompts/api/prompt-record";
import type { NewPromptRun } from "../runs/api/prompt-runs-repository";
import type { OpenPromptPayload } from "./api/prompt-window-commands";

export type RunMode = "clipboard" | "manual";

export interface EditState {
  editing: boolean;
  editText: string;
  editedResult: string | null;
  discardQuestion: boolean;
}

export interface PageState extends EditState {
  open: boolean;
  selectedPromptId: string | null;
  lastInput: string;
  diffBase: string;
  runMode: RunMode | null;
  minimal: boolean;
  manualInput: string;
  context: string;
  contextSource: string;
  selectedModel: ModelEntry | null;
  hostedRoute: boolean;
  hasExecuted: boolean;
  quickShowDiff: boolean;
  quickDiffMode: DiffMode;
  quickDiffAlgorithm: DiffAlgorithm;
  pendingRunMode: "clipboard" | null;
  pendingText: string | null;
  pendingOverrides: RunOverrides | null;
  rememberedPromptId: string | null;
}

export const CLEARED_EDIT: EditState = { editing: false, editText: "", editedResult: null, discardQuestion: false };

export const INITIAL_PAGE_STATE: PageState = {
  open: false,
  selectedPromptId: null,
  lastInput: "",
  diffBase: "",
  runMode: null,
  minimal: false,
  manualInput: "",
  context: "",
  contextSource: "",
  selectedModel: null,
  hostedRoute: true,
  hasExecuted: false,
  quickShowDiff: false,
  quickDiffMode: "inline",
  quickDiffAlgorithm: "word",
  pendingRunMode: null,
  pendingText: null,
  pendingOverrides: null,
  rememberedPromptId: null,
  ...CLEARED_EDIT,
};

/** What every opening starts from and reset-and-hide leaves behind. */
const CLEARED_OPENING: Partial<PageState> = {
  hasExecuted: false,
  lastInput: "",
  diffBase: "",
  manualInput: "",
  context: "",
  contextSource: "",
  runMode: null,
  ...CLEARED_EDIT,
};

/** What reset-and-hide leaves: a closed page that keeps only the route, model and quick diff choices. */
export const RESET_AND_HIDE: Partial<PageState> = {
  ...CLEARED_OPENING,
  open: false,
  selectedPromptId: null,
  minimal: false,
  pendingRunMode: null,
  pendingText: null,
  rememberedPromptId: null,
  pendingOverrides: null,
};

/** The per-run settings of a saved prompt, or undefined when the id is not in the list. */
export function overridesForPrompt(prompts: readonly Prompt[], id: string): RunOverrides | undefined {
  const prompt = prompts.find((p) => p.id === id);
  if (!prompt) return undefined;
  return {
    provider: prompt.provider,
    model: prompt.model,
    promptTemplate: prompt.prompt,
    routingSort: prompt.routingSort ?? "default",
    pinnedProvider: prompt.pinnedProvider ?? null,
    temperature: prompt.temperature ?? null,
    topP: prompt.topP ?? null,
    maxTokens: prompt.maxTokens ?? null,
  };
}

/** The text a manual run sends: the instruction, then the context after a blank line. */
export function manualRunText(manualInput: string, context: string): string {
  if (context === "") return manualInput;
  return manualInput.trim() !== "" ? `${manualInput}\n\n${context}` : context;
}

export const canSubmitManual = (manualInput: string, context: string) =>
  manualInput.trim() !== "" || context !== "";

/** The waiting view's excerpt: three lines at most, 200 characters at most. */
export function waitingExcerpt(text: string): string {
  const lines = text.split("\n");
  let excerpt = lines.slice(0, 3).join("\n");
  const cut = lines.length > 3 || excerpt.length > 200;
  if (excerpt.length > 200) excerpt = excerpt.slice(0, 200);
  return cut ? `${excerpt}...` : excerpt;
}

export interface OpeningPlan {
  patch: Partial<PageState>;
  /** A run to schedule on the next turn, with its overrides. */
  scheduled: { text: string; overrides: RunOverrides | null } | null;
  logs: string[];
}

/** The normal handling of an opening: a reset, the prompt selection, and either a scheduled run or the input view's context. */
export function planOpening(payload: OpenPromptPayload, prompts: readonly Prompt[]): OpeningPlan {
  const promptId = payload.prompt_id ?? "";
  const content = payload.content ?? "";
  const logs: string[] = [];
  const patch: Partial<PageState> = {
    ...CLEARED_OPENING,
    minimal: payload.minimal_mode === true,
    pendingOverrides: null,
    open: true,
  };
  if (promptId !== "") {
    patch.selectedPromptId = promptId;
    patch.rememberedPromptId = promptId;
    logs.push(`Set selectedPromptId='${promptId}'`);
  } else {
    patch.selectedPromptId = null;
    patch.rememberedPromptId = null;
    logs.push("No prompt_id in payload, set selectedPromptId=null");
  }
  const runsAtOnce = payload.source === "clipboard" && promptId !== "";
  logs.push(`Conditions: clipboard+prompt_id=${runsAtOnce}, manual/no_prompt_id=${!runsAtOnce}`);
  if (runsAtOnce) {
    logs.push(`Set pendingRunRef='clipboard', pendingContentRef length=${content.length}`);
    logs.push("Expected view: RESULT (showResultView should be true)");
    return { patch, scheduled: { text: content, overrides: overridesForPrompt(prompts, promptId) ?? null }, logs };
  }
  if (content !== "") {
    patch.context = content;
    patch.contextSource = payload.content_source || "clipboard";
    logs.push(`Set clipboardContext length=${content.length}`);
  }
  logs.push("Expected view: INPUT (showResultView should be false)");
  return { patch, scheduled: null, logs };
}

export interface StartRuleContext {
  runLoading: boolean;
  listLoading: boolean;
  prompts: readonly Prompt[];
}

export type StartDecision =
  | { kind: "wait" }
  | { kind: "update"; patch: Partial<PageState>; log?: string }
  | { kind: "start"; patch: Partial<PageState>; text: string; overrides: RunOverrides | undefined };

/** Whether a waiting run starts now, waits, or first needs the selection put right. */
export function decidePendingStart(state: PageState, ctx: StartRuleContext): StartDecision {
  if (!state.open || ctx.runLoading || state.pendingRunMode === null) return { kind: "wait" };
  const remembered = state.rememberedPromptId;
  if (remembered !== null && remembered !== state.selectedPromptId) {
    if (state.selectedPromptId === null && !ctx.listLoading) {
      return { kind: "update", patch: { rememberedPromptId: null, pendingOverrides: null } };
    }
    return { kind: "wait" };
  }
  if (state.selectedPromptId !== null) {
    if (ctx.listLoading) return { kind: "wait" };
    if (!ctx.prompts.some((p) => p.id === state.selectedPromptId)) {
      return {
        kind: "update",
        patch: { selectedPromptId: null, rememberedPromptId: null, pendingOverrides: null },
        log: `Prompt '${state.selectedPromptId}' not found. Falling back to Quick Prompt execution.`,
      };
    }
  }
  return {
    kind: "start",
    patch: { pendingRunMode: null, rememberedPromptId: null, pendingText: null, pendingOverrides: null },
    text: state.pendingText ?? "",
    overrides: state.pendingOverrides ?? undefined,
  };
}

/** What the page reads of the run hook. */
export type RunOutputs = Pick<
  LlmRunState,
  "isLoading" | "isStreaming" | "isGenerating" | "streamingText" | "result" | "error"
>;

export const displayTextOf = (run: RunOutputs) =>
  run.isStreaming ? run.streamingText : (run.result ?? run.streamingText);

export type PageView = "none" | "result" | "submitting" | "waiting" | "input";

export function choosePageView(state: PageState, run: RunOutputs): PageView {
  if (!state.open || state.minimal) return "none";
  const hasOutput = displayTextOf(run) !== "" || run.error !== null;
  if (hasOutput) return "result";
  const waiting = state.hasExecuted || run.isLoading || run.isGenerating || state.pendingRunMode !== null;
  if (waiting) return state.runMode === "manual" ? "submitting" : "waiting";
  return "input";
}

export const isPageBusy = (state: PageState, run: RunOutputs) =>
  state.pendingRunMode !== null || run.isLoading || run.isGenerating;

/**
 * The text the user accepts: an edit wins, then the difference view's
 * composition (when shown), then the result, then what has streamed so far.
 */
export function acceptedText(
  state: Pick<PageState, "editedResult">,
  run: Pick<RunOutputs, "result" | "streamingText">,
  diffShown: boolean,
  composeDiff: (() => string) | null,
): { text: string; source: "edited" | "diff" | "raw" } {
  if (state.editedResult !== null) return { text: state.editedResult, source: "edited" };
  if (diffShown && composeDiff) return { text: composeDiff(), source: "diff" };
  return { text: run.result ?? run.streamingText, source: "raw" };
}

export interface RecordContext {
  prompt: Prompt | null;
  hostedRoute: boolean;
  provider: string;
  model: string;
}

export function buildRunRecord(ctx: RecordContext, input: string, result: string, stats: RunStats): NewPromptRun {
  return {
    promptId: ctx.prompt?.id ?? null,
    promptName: ctx.prompt?.name ?? "Quick Prompt",
    promptText: ctx.prompt?.prompt ?? "",
    inputText: input,
    resultText: result,
    provider: ctx.hostedRoute ? "openai" : ctx.provider,
    model: ctx.hostedRoute ? "hosted" : ctx.model,
    tokens: { total: stats.tokens.total, input: stats.tokens.input, output: stats.tokens.output },
    durationMs: stats.duration,
    ttftMs: stats.ttftMs ?? null,
    planType: ctx.hostedRoute ? "hosted" : null,
  };
}
