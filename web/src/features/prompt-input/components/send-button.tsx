import { ArrowUp, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn, Tooltip, TooltipContent, TooltipTrigger } from "../../../ui";
import { COMMAND_KEY, ShortcutLine } from "./kbd";

const ROUND =
  "inline-flex size-7 shrink-0 items-center justify-center rounded-full outline-none transition-colors " +
  "focus-visible:ring-2 focus-visible:ring-ring/50 disabled:pointer-events-none";

export function SendButton({
  label,
  hint,
  enabled,
  onClick,
}: {
  /** The button's accessible name. */
  label: string;
  /** What the tooltip says the shortcut does. */
  hint: string;
  enabled: boolean;
  onClick(): void;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          data-part="send"
          aria-label={label}
          disabled={!enabled}
          onClick={onClick}
          className={cn(ROUND, "bg-primary text-primary-foreground hover:bg-primary/85 disabled:opacity-30")}
        >
          <ArrowUp className="size-4" strokeWidth={2.25} />
        </button>
      </TooltipTrigger>
      <TooltipContent side="top">
        <ShortcutLine keys={[COMMAND_KEY, "↵"]} label={hint} />
      </TooltipContent>
    </Tooltip>
  );
}

/** Stands in for the send button while a search is open. */
export function CloseSearchButton({ onClick }: { onClick(): void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      data-part="close-search"
      aria-label={t("common.close")}
      onClick={onClick}
      className={cn(ROUND, "text-muted-foreground hover:bg-accent hover:text-foreground")}
    >
      <X className="size-4" />
    </button>
  );
}
