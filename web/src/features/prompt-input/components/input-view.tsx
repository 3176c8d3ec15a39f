import { useLayoutEffect, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn, TooltipProvider } from "../../../ui";
import { focusAtEnd, useGrowingTextarea } from "../hooks/use-growing-textarea";
import { useSearchMode } from "../hooks/use-search-mode";
import type { ChipBarProps } from "../types";
import { ChipRow } from "./chips";
import { ContextPill } from "./context-pill";
import { SearchPanel } from "./search-panel";
import { CloseSearchButton, SendButton } from "./send-button";

export interface InputViewProps extends ChipBarProps {
  context: string;
  contextSource: string;
  onClearContext(): void;
  manualInput: string;
  onManualInputChange(value: string): void;
  /** A manual run is starting: the view is dimmed and inert, the typed text stays. */
  submitting: boolean;
  onSubmit(): void;
  /** Esc inside the instruction field. */
  onEscapeInField(): void;
  /** Placed between the routing chip and the send button. */
  updateIndicator?: ReactNode;
}

const FIELD_MAX_HEIGHT = 500;

/** Sending needs an instruction or a context to work on. */
export const canSendInput = (manualInput: string, context: string) => manualInput.trim() !== "" || context !== "";

function InstructionField({
  value,
  placeholder,
  readOnly,
  onChange,
  onEscape,
  onTriggerResize,
}: {
  value: string;
  placeholder: string;
  readOnly: boolean;
  onChange(value: string): void;
  onEscape(): void;
  onTriggerResize(): void;
}) {
  const { element, setElement } = useGrowingTextarea(value, FIELD_MAX_HEIGHT, onTriggerResize);
  // Shown means ready to type: on opening and on return from a search.
  useLayoutEffect(() => focusAtEnd(element.current), [element]);
  return (
    <textarea
      ref={setElement}
      rows={1}
      value={value}
      readOnly={readOnly}
      placeholder={placeholder}
      spellCheck={false}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={(event) => {
        if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
        // Handled here alone: the page's own Esc would restore the focus first.
        event.preventDefault();
        event.stopPropagation();
        onEscape();
      }}
      className="block w-full resize-none bg-transparent px-4 pt-3.5 pb-2 text-[15px] leading-6 text-foreground outline-none placeholder:text-muted-foreground"
    />
  );
}

export function InputView(props: InputViewProps) {
  const { t } = useTranslation();
  const { context, contextSource, manualInput, submitting, hostedRoute } = props;
  const [mode, setMode] = useSearchMode({ hostedRoute, keysEnabled: !submitting, onPanelMinimum: props.onPanelMinimum });
  const toggleRoute = () => {
    if (mode === "model-search") setMode("normal");
    props.onToggleRoute();
  };

  return (
    <TooltipProvider>
      <div
        data-view="input"
        data-mode={mode}
        aria-busy={submitting || undefined}
        className={cn("flex flex-col", submitting && "pointer-events-none opacity-50")}
      >
        {mode === "normal" ? (
          <>
            {context !== "" && <ContextPill context={context} source={contextSource} onClear={props.onClearContext} />}
            <InstructionField
              value={manualInput}
              placeholder={t(context !== "" ? "promptInput.placeholderWithContext" : "promptInput.placeholder")}
              readOnly={submitting}
              onChange={props.onManualInputChange}
              onEscape={props.onEscapeInField}
              onTriggerResize={props.onTriggerResize}
            />
          </>
        ) : (
          <SearchPanel mode={mode} bar={props} onDone={() => setMode("normal")} />
        )}
        <div className={cn("px-2.5 pt-1.5 pb-2.5", mode !== "normal" && "border-t border-border pt-2")}>
          <ChipRow
            bar={props}
            onOpenPromptSearch={() => setMode("prompt-search")}
            onOpenModelSearch={() => setMode("model-search")}
            onToggleRoute={toggleRoute}
          >
            {props.updateIndicator}
            {mode === "normal" ? (
              <SendButton
                label={t("promptInput.send")}
                hint={t("promptInput.shortcut.send")}
                enabled={!submitting && canSendInput(manualInput, context)}
                onClick={props.onSubmit}
              />
            ) : (
              <CloseSearchButton onClick={() => setMode("normal")} />
            )}
          </ChipRow>
        </div>
      </div>
    </TooltipProvider>
  );
}
