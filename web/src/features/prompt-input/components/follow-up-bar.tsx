import { useLayoutEffect, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { TooltipProvider } from "../../../ui";
import { focusAtEnd, useGrowingTextarea } from "../hooks/use-growing-textarea";
import { useSearchMode } from "../hooks/use-search-mode";
import type { ChipBarProps } from "../types";
import { ChipRow } from "./chips";
import { Kbd } from "./kbd";
import { SearchPanel } from "./search-panel";
import { CloseSearchButton, SendButton } from "./send-button";

export interface FollowUpBarProps extends ChipBarProps {
  /** A run is pending or under way: nothing can be sent. */
  busy: boolean;
  /** Receives the trimmed instruction. */
  onSend(instruction: string): void;
  /** The page focuses the field on its "F" key. */
  fieldRef?: Ref<HTMLTextAreaElement>;
}

const FIELD_MAX_HEIGHT = 200;

function FollowUpField({
  value,
  focusOnShow,
  fieldRef,
  onChange,
  onSend,
  onTriggerResize,
}: {
  value: string;
  focusOnShow: boolean;
  fieldRef?: Ref<HTMLTextAreaElement>;
  onChange(value: string): void;
  onSend(): void;
  onTriggerResize(): void;
}) {
  const { t } = useTranslation();
  const [focused, setFocused] = useState(false);
  const { element, setElement } = useGrowingTextarea(value, FIELD_MAX_HEIGHT, onTriggerResize, fieldRef);
  // Only after a choice in a search: on first show the focus must stay out of
  // the field, or Enter would type a line break instead of copying the result.
  useLayoutEffect(() => {
    if (focusOnShow) focusAtEnd(element.current);
  }, [element, focusOnShow]);

  return (
    <div className="relative">
      <textarea
        ref={setElement}
        rows={1}
        value={value}
        placeholder={focused ? t("followUp.placeholder") : undefined}
        aria-label={t("followUp.placeholder")}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter") {
            // Every Enter stays in the field: at the page it means copy or paste and close.
            event.stopPropagation();
            if (event.ctrlKey || event.metaKey) {
              event.preventDefault();
              onSend();
            }
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            event.currentTarget.blur();
          }
        }}
        className="block w-full resize-none rounded-lg bg-transparent px-1.5 py-1 text-sm leading-6 text-foreground outline-none placeholder:text-muted-foreground"
      />
      {!focused && value === "" && (
        <div
          data-part="follow-up-hint"
          aria-hidden
          className="pointer-events-none absolute inset-y-0 left-1.5 flex items-center gap-2 text-sm text-muted-foreground"
        >
          <Kbd>F</Kbd>
          <span>{t("followUp.placeholder")}</span>
        </div>
      )}
    </div>
  );
}

export function FollowUpBar(props: FollowUpBarProps) {
  const { t } = useTranslation();
  const { busy, hostedRoute } = props;
  const [text, setText] = useState("");
  const [focusOnShow, setFocusOnShow] = useState(false);
  const [mode, setMode] = useSearchMode({ hostedRoute, keysEnabled: true, onPanelMinimum: props.onPanelMinimum });
  const canSend = text.trim() !== "" && !busy;

  const send = () => {
    if (!canSend) return;
    props.onSend(text.trim());
    setText("");
    setMode("normal");
  };
  const toggleRoute = () => {
    if (mode === "model-search") setMode("normal");
    props.onToggleRoute();
  };

  return (
    <TooltipProvider>
      <div data-part="follow-up" data-mode={mode} className="flex flex-col gap-1.5 border-t border-border px-2.5 pt-2 pb-2.5">
        {mode === "normal" ? (
          <FollowUpField
            value={text}
            focusOnShow={focusOnShow}
            fieldRef={props.fieldRef}
            onChange={setText}
            onSend={send}
            onTriggerResize={props.onTriggerResize}
          />
        ) : (
          <div className="overflow-hidden rounded-lg border border-border bg-background/60">
            <SearchPanel
              mode={mode}
              bar={props}
              onDone={(chosen) => {
                setFocusOnShow(chosen);
                setMode("normal");
              }}
            />
          </div>
        )}
        <ChipRow
          bar={props}
          onOpenPromptSearch={() => setMode("prompt-search")}
          onOpenModelSearch={() => setMode("model-search")}
          onToggleRoute={toggleRoute}
        >
          {mode === "normal" ? (
            <SendButton label={t("followUp.send")} hint={t("followUp.shortcut.submit")} enabled={canSend} onClick={send} />
          ) : (
            <CloseSearchButton onClick={() => setMode("normal")} />
          )}
        </ChipRow>
      </div>
    </TooltipProvider>
  );
}
