import { Loader2, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { waitingExcerpt } from "../../../features/prompt-window/prompt-window-state";

/** Shown while a run that started by itself has no output yet. */
export function WaitingView({ text, onClose }: { text: string; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="relative flex flex-col gap-2 px-4 py-3" data-drag-region>
      <button
        type="button"
        aria-label={t("promptResult.shortcut.close")}
        onClick={onClose}
        className="absolute top-2 right-2 rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        <X className="size-4" />
      </button>
      <p className="pr-8 text-sm break-words whitespace-pre-wrap text-muted-foreground">{waitingExcerpt(text)}</p>
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <Loader2 className="size-3.5 animate-spin" />
        {t("promptResult.processing")}
      </div>
    </div>
  );
}
