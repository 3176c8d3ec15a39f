import { ClipboardCopy, ClipboardPaste, Check, Loader2, Pencil, RotateCw, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { DiffToolbar, DiffView } from "../../../features/diff";
import { MarkdownView } from "../../../features/markdown";
import { FollowUpBar, type ChipBarProps } from "../../../features/prompt-input";
import type { PromptWindowController } from "../../../features/prompt-window/hooks/use-prompt-window";
import { Switch, cn } from "../../../ui";
import { ErrorPanel } from "./error-panel";
import { KeyTooltip } from "./key-tooltip";

function HeaderButton({
  label,
  keys,
  onClick,
  disabled,
  children,
  testId,
}: {
  label: string;
  keys: readonly string[];
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <KeyTooltip keys={keys} label={label}>
      <button
        type="button"
        aria-label={label}
        data-testid={testId}
        disabled={disabled}
        onClick={onClick}
        className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40"
      >
        {children}
      </button>
    </KeyTooltip>
  );
}

/** A text area that grows with its content. */
function GrowingTextArea({
  value,
  onChange,
  inputRef,
  onInput,
}: {
  value: string;
  onChange: (value: string) => void;
  inputRef: Ref<HTMLTextAreaElement>;
  onInput: () => void;
}) {
  const own = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    const el = own.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.max(100, el.scrollHeight)}px`;
  }, [value]);
  return (
    <textarea
      ref={(el) => {
        own.current = el;
        if (typeof inputRef === "function") inputRef(el);
        else if (inputRef) (inputRef as { current: HTMLTextAreaElement | null }).current = el;
      }}
      value={value}
      onChange={(e) => {
        onChange(e.target.value);
        onInput();
      }}
      className="min-h-[100px] w-full resize-none rounded-md border border-border bg-background p-2 text-sm outline-none focus:ring-1 focus:ring-ring"
    />
  );
}

export interface ResultViewProps {
  controller: PromptWindowController;
  chips: ChipBarProps;
  editFieldRef: Ref<HTMLTextAreaElement>;
  followUpRef: Ref<HTMLTextAreaElement>;
  onTriggerResize: () => void;
}

export function ResultView({ controller, chips, editFieldRef, followUpRef, onTriggerResize }: ResultViewProps) {
  const { t } = useTranslation();
  const { state, llm, busy, displayText, diff, edit } = controller;
  const done = !llm.isStreaming && !llm.isGenerating;
  const hasText = displayText !== "";
  const edited = state.editedResult !== null;
  const diffShown = diff.show && done && !edited && hasText;
  const [rejections, setRejections] = useState<{ has: boolean; clear: () => void }>({ has: false, clear: () => {} });

  // The composer belongs to the diff view on screen; without one the raw result is accepted.
  const { setDiffComposer } = controller;
  useEffect(() => {
    if (!diffShown) setDiffComposer(null);
  }, [diffShown, setDiffComposer]);

  return (
    <div className="flex max-h-[560px] flex-col">
      <header data-drag-region className="flex min-h-10 items-center gap-2 border-b border-border/60 px-3 py-1.5">
        <div className="flex min-w-0 flex-1 items-center gap-2 text-xs text-muted-foreground">
          {busy && (
            <span className="inline-flex items-center gap-1.5">
              <Loader2 className="size-3.5 animate-spin" />
              {t("promptResult.running")}
            </span>
          )}
          {hasText && done && !state.editing && (
            <label className="inline-flex items-center gap-1.5">
              <Switch
                checked={diff.show}
                disabled={edited}
                onCheckedChange={(value) => diff.setShowDiff(value)}
                aria-label={t("promptResult.showDiff")}
              />
              {t("promptResult.showDiff")}
            </label>
          )}
          {hasText && done && !state.editing && diff.show && !edited && (
            <DiffToolbar
              mode={diff.mode}
              onModeChange={diff.setMode}
              algorithm={diff.algorithm}
              onAlgorithmChange={diff.setAlgorithm}
              hasRejections={rejections.has}
              onClearRejections={rejections.clear}
            />
          )}
          {edited && !state.editing && <span className="italic">{t("promptResult.edited")}</span>}
        </div>
        <div className="flex items-center gap-0.5">
          {state.editing ? (
            <>
              <HeaderButton label={t("promptResult.shortcut.saveEdit")} keys={["Ctrl", "Enter"]} onClick={edit.save}>
                <Check className="size-4" />
              </HeaderButton>
              <HeaderButton label={t("promptResult.shortcut.cancelEdit")} keys={["ESC"]} onClick={edit.cancel}>
                <X className="size-4" />
              </HeaderButton>
            </>
          ) : (
            <>
              <HeaderButton
                label={t("promptResult.shortcut.regenerate")}
                keys={["R"]}
                onClick={controller.regenerate}
                disabled={busy}
              >
                <RotateCw className={cn("size-4", busy && "animate-spin")} />
              </HeaderButton>
              {hasText && done && (
                <HeaderButton label={t("promptResult.shortcut.edit")} keys={["E"]} onClick={edit.enter}>
                  <Pencil className="size-4" />
                </HeaderButton>
              )}
              <HeaderButton
                label={t("promptResult.pasteAndClose")}
                keys={["Shift", "Enter"]}
                onClick={() => void controller.pasteResult()}
                disabled={!hasText}
                testId="paste-and-close"
              >
                <ClipboardPaste className="size-4" />
              </HeaderButton>
              <HeaderButton
                label={t("promptResult.copyAndClose")}
                keys={["Enter"]}
                onClick={() => void controller.copyResult()}
                disabled={!hasText}
                testId="copy-and-close"
              >
                <ClipboardCopy className="size-4" />
              </HeaderButton>
              <HeaderButton
                label={t("promptResult.shortcut.close")}
                keys={["ESC"]}
                onClick={() => void controller.resetAndHide()}
              >
                <X className="size-4" />
              </HeaderButton>
            </>
          )}
        </div>
      </header>

      {hasText ? (
        <div className="flex min-h-0 flex-1 flex-col">
          {llm.fallbackNotice && !state.editing && (
            <div className="mx-3 mt-2 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-800 dark:text-amber-200">
              {llm.fallbackNotice}
            </div>
          )}
          {state.editing ? (
            <div className="min-h-0 flex-1 overflow-y-auto p-3">
              <GrowingTextArea value={state.editText} onChange={edit.change} inputRef={editFieldRef} onInput={onTriggerResize} />
            </div>
          ) : (
            <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3 text-sm" data-testid="result-body">
              {edited ? (
                <MarkdownView text={state.editedResult!} />
              ) : diffShown ? (
                <DiffView
                  key={`${state.diffBase.length}:${displayText.length}`}
                  oldText={state.diffBase}
                  newText={displayText}
                  mode={diff.mode}
                  algorithm={diff.algorithm}
                  onModeChange={diff.setMode}
                  onAlgorithmChange={diff.setAlgorithm}
                  hideControls
                  onFinalTextReady={setDiffComposer}
                  onRejectionsChange={(has, clear) => setRejections({ has, clear })}
                />
              ) : (
                <MarkdownView text={displayText} streaming={llm.isStreaming} />
              )}
            </div>
          )}
        </div>
      ) : (
        llm.error && <ErrorPanel error={llm.error} />
      )}

      {state.discardQuestion ? (
        <div className="flex items-center justify-between gap-2 border-t border-border/60 px-3 py-2 text-sm">
          <span>{t("promptResult.edit.discardTitle")}</span>
          <div className="flex gap-2">
            <button type="button" className="rounded-md px-2 py-1 text-xs hover:bg-accent" onClick={edit.keepEditing}>
              {t("promptResult.edit.keepEditing")}
            </button>
            <button
              type="button"
              className="rounded-md bg-destructive px-2 py-1 text-xs text-white hover:bg-destructive/90"
              onClick={edit.discard}
            >
              {t("promptResult.edit.discard")}
            </button>
          </div>
        </div>
      ) : (
        hasText &&
        !state.editing && (
          <FollowUpBar {...chips} busy={busy} onSend={controller.followUp} fieldRef={followUpRef} />
        )
      )}
    </div>
  );
}
