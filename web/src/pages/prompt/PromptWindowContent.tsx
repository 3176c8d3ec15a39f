import { useEffect, useMemo, useRef } from "react";
import { installDragRegions } from "../../bridge";
import { clearMediaSession, playCompletionSound } from "../../features/completion-sound";
import { LoadingShell, useLoadingBorder } from "../../features/loading-border";
import { InputView, type ChipBarProps } from "../../features/prompt-input";
import { usePromptWindow } from "../../features/prompt-window/hooks/use-prompt-window";
import { UpdateIndicator } from "../../features/update-indicator";
import {
  resetWindowHeight,
  setPanelMinimum,
  triggerAutoResize,
  useWindowHeight,
} from "../../features/window-height";
import { pageLogger } from "../../lib/logger";
import { ResultView } from "./components/result-view";
import { WaitingView } from "./components/waiting-view";
import { useFirstTokenTiming } from "./use-first-token-timing";
import { usePageKeys } from "./use-page-keys";

const SERVICES = { resetWindowHeight, playCompletionSound };

export function PromptWindowContent() {
  const controller = usePromptWindow(SERVICES);
  const { state, view, llm } = controller;

  const wrapperRef = useRef<HTMLDivElement>(null);
  const editFieldRef = useRef<HTMLTextAreaElement>(null);
  const followUpRef = useRef<HTMLTextAreaElement>(null);
  const refs = useMemo(() => ({ followUp: followUpRef }), []);
  usePageKeys(controller, refs);
  useWindowHeight(wrapperRef, state.open && !state.minimal);
  useFirstTokenTiming(controller.displayText !== "" && !state.minimal);

  useEffect(() => {
    clearMediaSession();
    return installDragRegions();
  }, []);

  // The edit field takes the focus on the frame after it appears.
  useEffect(() => {
    if (!state.editing || state.discardQuestion) return;
    const frame = requestAnimationFrame(() => editFieldRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [state.editing, state.discardQuestion]);

  useLoggedView(controller);
  useLoggedFocus();

  const loading = state.pendingRunMode !== null || llm.isLoading || llm.isGenerating;
  const gradient = useLoadingBorder(loading);

  if (view === "none") return null;

  const chips: ChipBarProps = {
    prompts: controller.prompts,
    selectedPromptId: state.selectedPromptId,
    onSelectPrompt: controller.selectPrompt,
    currentModel: controller.currentModel,
    onSelectModel: controller.selectModel,
    hostedRoute: state.hostedRoute,
    onToggleRoute: controller.toggleRoute,
    onPanelMinimum: setPanelMinimum,
    onTriggerResize: triggerAutoResize,
  };

  // The border turns while a run is under way: always in the waiting and
  // submitting views, in the result view while it loads, never in the input view.
  const shellLoading = view === "waiting" || view === "submitting" || (view === "result" && loading);

  return (
    <div ref={wrapperRef} className="p-0.5">
      <LoadingShell loading={shellLoading} gradient={gradient} className="bg-background text-foreground" data-view={view}>
        {view === "result" ? (
          <ResultView
            controller={controller}
            chips={chips}
            editFieldRef={editFieldRef}
            followUpRef={followUpRef}
            onTriggerResize={triggerAutoResize}
          />
        ) : view === "waiting" ? (
          <WaitingView text={state.lastInput || state.pendingText || ""} onClose={() => void controller.cancelAndClose()} />
        ) : (
          <InputView
            {...chips}
            context={state.context}
            contextSource={state.contextSource}
            onClearContext={() => controller.update({ context: "", contextSource: "" })}
            manualInput={state.manualInput}
            onManualInputChange={(value) => controller.update({ manualInput: value })}
            submitting={view === "submitting"}
            onSubmit={controller.submitManual}
            onEscapeInField={() => void controller.resetAndHide()}
            updateIndicator={<UpdateIndicator />}
          />
        )}
      </LoadingShell>
    </div>
  );
}

type LoggedView = "initial" | "RESULT" | "INPUT";

function useLoggedView(controller: ReturnType<typeof usePromptWindow>) {
  const { state, view, llm } = controller;
  const last = useRef<LoggedView>("initial");
  const showsOutput = view === "result";
  useEffect(() => {
    const now: LoggedView = showsOutput ? "RESULT" : "INPUT";
    if (now === last.current) return;
    const waiting = view === "waiting" || view === "submitting";
    pageLogger.log("VIEW", `View changed: ${last.current} → ${showsOutput ? "RESULT" : waiting ? "WAITING" : "INPUT"}`);
    pageLogger.log(
      "VIEW",
      `State: hasExecuted=${state.hasExecuted}, pendingRun=${state.pendingRunMode}, isLoading=${llm.isLoading}, ` +
        `result=${llm.result !== null}, error=${llm.error !== null}, isWaiting=${waiting}`,
    );
    last.current = now;
  });
}

function useLoggedFocus() {
  useEffect(() => {
    let focused: boolean | null = null;
    const change = (now: boolean) => {
      if (now === focused) return;
      focused = now;
      pageLogger.log("WINDOW", `Focus changed: ${now ? "FOCUSED" : "BLURRED"}`);
    };
    const onFocus = () => change(true);
    const onBlur = () => change(false);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
    };
  }, []);
}
