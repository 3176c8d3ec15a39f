// The prompt window's controller: the page state, the intake of openings,
// the start of runs, the accept actions and minimal mode. The views only
// read what it returns and call its actions.
//
// The state lives in a ref that every change writes first, so handlers that
// run between renders (an opening event, a key, the end of an awaited
// command) always act on the newest state; the React state copy only drives
// rendering.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { pageLogger } from "../../../lib/logger";
import { useNativeEvent } from "../../../lib/use-native-event";
import { getApiKey, type ProviderId } from "../../api-keys/api/api-key-store";
import { useConfiguredProviders } from "../../api-keys/hooks/use-api-key";
import type { DiffAlgorithm, DiffMode } from "../../diff";
import type { RunOverrides } from "../../llm/hooks/llm-run";
import { useLlmRun } from "../../llm/hooks/use-llm-run";
import type { ModelEntry } from "../../models/api/model-lists";
import { useAvailableModels, useDefaultModel } from "../../models/hooks/use-models";
import { usePrompts } from "../../prompts/hooks/use-prompts";
import { useCreateRun } from "../../runs/hooks/use-prompt-runs";
import { useSettings } from "../../settings/hooks/use-settings";
import { copyAndClose, minimalAutoPaste, pasteAndClose, type AcceptSteps } from "../accept-actions";
import {
  hideMinimalIndicator,
  hideOwnWindow,
  restorePreviousFocus,
  showMinimalIndicatorError,
  simulatePasteCommand,
  takePendingPrompt,
  writeClipboardText,
  type OpenPromptPayload,
} from "../api/prompt-window-commands";
import {
  CLEARED_EDIT,
  INITIAL_PAGE_STATE,
  RESET_AND_HIDE,
  acceptedText,
  buildRunRecord,
  canSubmitManual,
  choosePageView,
  decidePendingStart,
  displayTextOf,
  isPageBusy,
  manualRunText,
  overridesForPrompt,
  planOpening,
  type PageState,
  type RunMode,
} from "../prompt-window-state";

/** The page-wide parts the controller drives: the window height and the completion sound. */
export interface PromptWindowServices {
  resetWindowHeight(): void;
  playCompletionSound(): unknown;
}

export const CLOSE_REQUESTED_EVENT = "window://close-requested";

const log = (category: string, message: string) => pageLogger.log(category, message);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function usePromptWindow(services: PromptWindowServices) {
  const { prompts, isLoading: listLoading, refetch, updatePrompt } = usePrompts();
  const { settings, isLoading: settingsLoading } = useSettings();
  const providers = useConfiguredProviders();
  const { defaultModel, isLoading: defaultModelLoading } = useDefaultModel(providers);
  const availableModels = useAvailableModels(providers);
  const createRun = useCreateRun();

  const stateRef = useRef<PageState>(INITIAL_PAGE_STATE);
  const [state, setState] = useState<PageState>(INITIAL_PAGE_STATE);
  const update = useCallback((patch: Partial<PageState>) => {
    stateRef.current = { ...stateRef.current, ...patch };
    setState(stateRef.current);
  }, []);

  const promptsRef = useRef(prompts);
  promptsRef.current = prompts;
  const servicesRef = useRef(services);
  servicesRef.current = services;

  const selectedPrompt = prompts.find((p) => p.id === state.selectedPromptId) ?? null;
  const currentModel: ModelEntry | null = state.selectedModel ?? defaultModel;

  // Difference settings: the selected prompt's, else the page's quick values.
  const showDiff = selectedPrompt ? selectedPrompt.showDiff : state.quickShowDiff;
  const diffMode: DiffMode = selectedPrompt ? selectedPrompt.diffMode : state.quickDiffMode;
  const diffAlgorithm: DiffAlgorithm = selectedPrompt ? selectedPrompt.diffAlgorithm : state.quickDiffAlgorithm;

  const recordContext = {
    prompt: selectedPrompt,
    hostedRoute: state.hostedRoute,
    provider: selectedPrompt?.provider ?? currentModel?.provider ?? "openai",
    model: selectedPrompt?.model ?? currentModel?.name ?? "",
  };
  const { mutate: recordRun } = createRun;

  const llm = useLlmRun({
    provider: recordContext.provider,
    model: recordContext.model,
    promptTemplate: selectedPrompt?.prompt ?? "",
    enableStreaming: settings.STREAMING_ENABLED,
    routingSort: selectedPrompt?.routingSort ?? "default",
    pinnedProvider: selectedPrompt?.pinnedProvider ?? null,
    temperature: selectedPrompt?.temperature ?? null,
    topP: selectedPrompt?.topP ?? null,
    maxTokens: selectedPrompt?.maxTokens ?? null,
    useHosted: state.hostedRoute,
    readApiKey: (provider) => getApiKey(provider as ProviderId),
    playCompletionSound: () => servicesRef.current.playCompletionSound(),
    // Not waited for: a failed record is reported by the runs hook.
    onSuccess: (input, result, stats) => recordRun(buildRunRecord(recordContext, input, result, stats)),
  });
  const llmRef = useRef(llm);
  llmRef.current = llm;
  const recordContextRef = useRef(recordContext);
  recordContextRef.current = recordContext;

  const diffComposerRef = useRef<(() => string) | null>(null);
  const minimalGuardRef = useRef(false);

  // --- logging of the page's life and choices ---------------------------------

  const countsRef = useRef({ prompts: prompts.length, model: defaultModel?.name, models: availableModels.models.length });
  countsRef.current = { prompts: prompts.length, model: defaultModel?.name, models: availableModels.models.length };
  useEffect(() => {
    const counts = countsRef.current;
    log("INIT", "=== PromptWindowContent mounted ===");
    log("INIT", `prompts_count=${counts.prompts}, defaultModel=${counts.model ?? "none"}, availableModels=${counts.models}`);
    return () => log("INIT", "=== PromptWindowContent unmounted ===");
  }, []);

  // The logger follows the debug setting; until the stored value arrives the
  // defaults say false.
  useEffect(() => {
    pageLogger.setFlag(settings.DEBUG_MODE_ENABLED);
  }, [settings.DEBUG_MODE_ENABLED, settingsLoading]);

  const loggedSelection = useRef({ prompt: state.selectedPromptId, model: currentModel?.name ?? null });
  useEffect(() => {
    const before = loggedSelection.current;
    if (before.prompt !== state.selectedPromptId) {
      log(
        "SELECT",
        `Prompt changed: ${before.prompt ?? "none"} → ${state.selectedPromptId ?? "none"} (name='${selectedPrompt?.name ?? "Quick Prompt"}')`,
      );
    }
    const modelName = currentModel?.name ?? null;
    if (before.model !== modelName) log("SELECT", `Model changed: ${before.model ?? "none"} → ${modelName ?? "none"}`);
    loggedSelection.current = { prompt: state.selectedPromptId, model: modelName };
  });

  // --- model and prompt selection follow the lists ------------------------------

  useEffect(() => {
    const s = stateRef.current;
    if (s.selectedModel === null && !defaultModelLoading && defaultModel) update({ selectedModel: defaultModel });
  }, [defaultModel, defaultModelLoading, update]);

  useEffect(() => {
    if (!selectedPrompt) return;
    const match = availableModels.models.find(
      (m) => m.name === selectedPrompt.model && m.provider === selectedPrompt.provider,
    );
    const current = stateRef.current.selectedModel;
    if (match && (current?.name !== match.name || current.provider !== match.provider)) update({ selectedModel: match });
  }, [selectedPrompt, availableModels.models, update]);

  useEffect(() => {
    const id = stateRef.current.selectedPromptId;
    if (id !== null && !listLoading && !prompts.some((p) => p.id === id)) update({ selectedPromptId: null });
  }, [prompts, listLoading, update]);

  // --- runs -------------------------------------------------------------------------

  const runPrompt = useCallback(
    (text: string, mode: RunMode, overrides?: RunOverrides, diffBase?: string) => {
      log("ACTION", "=== runPrompt called ===");
      const provider = overrides?.provider ?? recordContextRef.current.provider;
      const model = overrides?.model ?? recordContextRef.current.model;
      log("ACTION", `mode='${mode}', input_length=${text.length}, provider='${provider}', model='${model}'`);
      diffComposerRef.current = null;
      update({ lastInput: text, diffBase: diffBase ?? text, runMode: mode });
      void llmRef.current.execute(text, overrides);
    },
    [update],
  );
  const schedulePendingRun = useCallback(
    (text: string, overrides: RunOverrides | null, deferred: boolean) => {
      update({ pendingText: text, pendingOverrides: overrides });
      const arm = () => update({ pendingRunMode: "clipboard" });
      if (deferred) setTimeout(arm, 0);
      else arm();
    },
    [update],
  );

  // The start rule, evaluated after every change of the page.
  useEffect(() => {
    const decision = decidePendingStart(stateRef.current, {
      runLoading: llm.isLoading,
      listLoading,
      prompts,
    });
    if (decision.kind === "update") {
      if (decision.log) log("PAYLOAD", decision.log);
      update(decision.patch);
    } else if (decision.kind === "start") {
      update(decision.patch);
      runPrompt(decision.text, "clipboard", decision.overrides);
    }
  });

  const submitManual = useCallback(() => {
    const s = stateRef.current;
    const text = manualRunText(s.manualInput, s.context);
    if (text.trim() === "") return;
    update({ hasExecuted: true });
    runPrompt(text, "manual");
  }, [runPrompt, update]);

  // --- the text the user sees and accepts -----------------------------------------

  const showDiffRef = useRef(showDiff);
  showDiffRef.current = showDiff;

  const currentText = useCallback(
    (): string => acceptedText(stateRef.current, llmRef.current, showDiffRef.current, diffComposerRef.current).text,
    [],
  );
  const setDiffComposer = useCallback((composer: (() => string) | null) => {
    diffComposerRef.current = composer;
  }, []);

  const acceptChoice = useCallback(() => {
    const run = llmRef.current;
    if (run.result === null && run.streamingText === "") return null;
    return acceptedText(stateRef.current, run, showDiffRef.current, diffComposerRef.current);
  }, []);

  // --- reset and hide ------------------------------------------------------------

  const resetAndHide = useCallback(async () => {
    update(RESET_AND_HIDE);
    minimalGuardRef.current = false;
    diffComposerRef.current = null;
    void llmRef.current.cancel();
    try {
      await hideOwnWindow();
    } catch (error) {
      console.error("Failed to hide the prompt window:", error);
    }
  }, [update]);

  const acceptSteps = useMemo<AcceptSteps>(
    () => ({
      writeClipboard: writeClipboardText,
      restoreFocus: restorePreviousFocus,
      simulatePaste: simulatePasteCommand,
      resetAndHide,
      log: (message) => log("ACTION", message),
    }),
    [resetAndHide],
  );

  const copyResult = useCallback(async () => {
    try {
      await copyAndClose(acceptSteps, acceptChoice());
    } catch (error) {
      console.error("Failed to copy the result:", error);
    }
  }, [acceptSteps, acceptChoice]);

  const pasteResult = useCallback(async () => {
    try {
      await pasteAndClose(acceptSteps, acceptChoice());
    } catch (error) {
      console.error("Failed to paste the result:", error);
    }
  }, [acceptSteps, acceptChoice]);

  // --- openings --------------------------------------------------------------------

  const handleOpening = useCallback(
    (payload: OpenPromptPayload) => {
      const promptId = payload.prompt_id ?? "";
      const content = payload.content ?? "";
      log("PAYLOAD", "=== Received payload ===");
      log("PAYLOAD", `prompt_id='${promptId}', source='${payload.source}', content_length=${content.length}`);

      const s = stateRef.current;
      const run = llmRef.current;
      const shownResult =
        s.open && displayTextOf(run) !== "" && run.error === null && !run.isLoading && !run.isGenerating;
      if (shownResult && payload.source === "clipboard" && promptId !== "") {
        const text = currentText();
        if (text.trim() !== "") {
          // A prompt shortcut over a shown result runs that prompt on it, in
          // the visible window, instead of on a fresh capture.
          void refetch();
          if (payload.minimal_mode === true) hideMinimalIndicator().catch(() => {});
          update({ minimal: false, selectedPromptId: promptId, hasExecuted: true, ...CLEARED_EDIT, rememberedPromptId: promptId });
          schedulePendingRun(text, overridesForPrompt(promptsRef.current, promptId) ?? null, true);
          log("PAYLOAD", `Prompt shortcut follow-up: prompt_id='${promptId}', effective_text_length=${text.length}`);
          return;
        }
      }

      void refetch();
      if (payload.minimal_mode !== true) servicesRef.current.resetWindowHeight();
      const plan = planOpening(payload, promptsRef.current);
      diffComposerRef.current = null;
      update(plan.patch);
      void llmRef.current.cancel();
      for (const line of plan.logs) log("PAYLOAD", line);
      if (plan.scheduled) schedulePendingRun(plan.scheduled.text, plan.scheduled.overrides, true);
    },
    [currentText, refetch, schedulePendingRun, update],
  );
  // The intake: the event first, then the slot, so an opening made while the
  // page was starting is taken from the slot and later ones arrive as events.
  useNativeEvent<OpenPromptPayload>(
    "open_prompt",
    (payload) => {
      console.log("Received open_prompt event");
      handleOpening(payload);
    },
    () => {
      takePendingPrompt()
        .then((payload) => {
          if (!payload) return;
          console.log("Took pending prompt");
          handleOpening(payload);
        })
        .catch((error: unknown) => console.error("Failed to take pending prompt:", error));
    },
  );

  // --- minimal mode ------------------------------------------------------------------

  useEffect(() => {
    const s = stateRef.current;
    if (!s.open || !s.minimal) return;
    if (llm.result !== null && !minimalGuardRef.current) {
      minimalGuardRef.current = true;
      const result = llm.result;
      void minimalAutoPaste(
        {
          writeClipboard: writeClipboardText,
          hideIndicator: hideMinimalIndicator,
          restoreFocus: restorePreviousFocus,
          sleep,
          simulatePaste: simulatePasteCommand,
          resetAndHide: () => {
            minimalGuardRef.current = false;
            return resetAndHide();
          },
        },
        result,
      );
    } else if (llm.error !== null && llm.result === null) {
      showMinimalIndicatorError().catch((error: unknown) =>
        console.error("Failed to show minimal indicator error:", error),
      );
      void resetAndHide();
    }
  }, [llm.result, llm.error, state.open, state.minimal, resetAndHide]);

  useNativeEvent("cancel-minimal", () => {
    log("MINIMAL", "Cancel requested from indicator");
    void llmRef.current.cancel();
    void resetAndHide();
  });

  // The window's close button hides the window natively; the page ends the
  // opening as if the user had closed it here.
  useNativeEvent<{ label?: string } | null>(CLOSE_REQUESTED_EVENT, (payload) => {
    if (payload?.label !== "prompt") return;
    log("WINDOW", "Close requested, hiding instead");
    void resetAndHide();
  });

  // --- actions of the views -------------------------------------------------------

  const selectPrompt = useCallback((id: string | null) => update({ selectedPromptId: id }), [update]);

  const regenerate = useCallback(() => {
    log("ACTION", "=== handleRegenerate called ===");
    if (llmRef.current.isLoading) {
      log("ACTION", "Regenerate blocked - already loading");
      return;
    }
    const s = stateRef.current;
    update({ ...CLEARED_EDIT });
    const mode = s.runMode ?? "clipboard";
    log("ACTION", `Regenerating with mode='${mode}', input_length=${s.lastInput.length}`);
    runPrompt(s.lastInput, mode, undefined, s.diffBase);
  }, [runPrompt, update]);

  const followUp = useCallback(
    (instruction: string) => {
      const base = currentText();
      update({ ...CLEARED_EDIT });
      runPrompt(`${instruction}\n\n${base}`, "manual", undefined, base);
    },
    [currentText, runPrompt, update],
  );

  const cancelAndClose = useCallback(async () => {
    void llmRef.current.cancel();
    restorePreviousFocus().catch((error: unknown) => console.error("Failed to restore previous focus:", error));
    await resetAndHide();
  }, [resetAndHide]);

  const escapeToPrevious = useCallback(async () => {
    if (llmRef.current.isLoading) void llmRef.current.cancel();
    try {
      await restorePreviousFocus();
    } catch (error) {
      console.error("Failed to restore previous focus:", error);
    }
    await resetAndHide();
  }, [resetAndHide]);

  const edit = useMemo(
    () => ({
      enter: () => update({ editText: currentText(), editing: true }),
      change: (text: string) => update({ editText: text }),
      save: () => update({ editedResult: stateRef.current.editText, editing: false, discardQuestion: false }),
      cancel: () => {
        const s = stateRef.current;
        if (s.editText !== currentText()) update({ discardQuestion: true });
        else update({ editing: false, editText: "" });
      },
      discard: () => update({ editing: false, editText: "", discardQuestion: false }),
      keepEditing: () => update({ discardQuestion: false }),
    }),
    [currentText, update],
  );

  const diffSettings = useMemo(
    () => ({
      setShowDiff: (value: boolean) =>
        selectedPrompt
          ? updatePrompt.mutate({ id: selectedPrompt.id, updates: { showDiff: value } })
          : update({ quickShowDiff: value }),
      setMode: (value: DiffMode) =>
        selectedPrompt
          ? updatePrompt.mutate({ id: selectedPrompt.id, updates: { diffMode: value } })
          : update({ quickDiffMode: value }),
      setAlgorithm: (value: DiffAlgorithm) =>
        selectedPrompt
          ? updatePrompt.mutate({ id: selectedPrompt.id, updates: { diffAlgorithm: value } })
          : update({ quickDiffAlgorithm: value }),
    }),
    [selectedPrompt, updatePrompt, update],
  );

  const view = choosePageView(state, llm);
  const busy = isPageBusy(state, llm);

  return {
    state,
    update,
    prompts,
    listLoading,
    selectedPrompt,
    currentModel,
    llm,
    view,
    busy,
    displayText: displayTextOf(llm),
    canSubmit: canSubmitManual(state.manualInput, state.context),
    diff: { show: showDiff, mode: diffMode, algorithm: diffAlgorithm, ...diffSettings },
    setDiffComposer,
    selectPrompt,
    selectModel: (model: ModelEntry) => update({ selectedModel: model }),
    toggleRoute: () => update({ hostedRoute: !stateRef.current.hostedRoute }),
    submitManual,
    regenerate,
    followUp,
    copyResult,
    pasteResult,
    resetAndHide,
    cancelAndClose,
    escapeToPrevious,
    edit,
  };
}

export type PromptWindowController = ReturnType<typeof usePromptWindow>;
