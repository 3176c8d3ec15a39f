import { ClipboardList, TextSelect, X } from "lucide-react";
import { useTranslation } from "react-i18next";

export function ContextPill({ context, source, onClear }: { context: string; source: string; onClear(): void }) {
  const { t } = useTranslation();
  const selection = source === "selection";
  const Icon = selection ? TextSelect : ClipboardList;
  return (
    <div data-part="context-pill" className="mx-3 mt-3 overflow-hidden rounded-lg border border-border bg-muted/50 dark:bg-white/[0.03]">
      <div className="flex items-center gap-1.5 px-2.5 pt-1.5 text-[11px] font-medium text-muted-foreground">
        <Icon className="size-3.5 shrink-0" />
        <span>{t(selection ? "promptInput.contextPill.selectedText" : "promptInput.contextPill.pastedText")}</span>
        <button
          type="button"
          aria-label={t("settings.shortcuts.clear")}
          onClick={onClear}
          className="ml-auto inline-flex size-5 items-center justify-center rounded text-muted-foreground outline-none hover:bg-accent hover:text-foreground focus-visible:bg-accent"
        >
          <X className="size-3.5" />
        </button>
      </div>
      <div className="max-h-[120px] overflow-y-auto px-2.5 pt-0.5 pb-2 text-xs leading-5 break-words whitespace-pre-wrap text-foreground/80">
        {context}
      </div>
    </div>
  );
}
