import { Gift } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../../ui/cn";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "../../../ui/tooltip";
import { useStoredUpdate } from "../../update/hooks/use-stored-update";
import { showMainWindow } from "../api/show-main-window";

function openMainWindow() {
  showMainWindow().catch((e: unknown) => console.error("Failed to show main window:", e));
}

/**
 * A small amber button for the input view's bottom row while an update is
 * waiting; it opens the main window, where the update is installed. Appears
 * and disappears with the stored update, without reopening the window.
 */
export function UpdateIndicator({ className }: { className?: string }) {
  const { t } = useTranslation();
  const { update, isLoading } = useStoredUpdate();
  if (isLoading || !update) return null;

  const available = t("updateIndicator.updateAvailable", { version: update.version });
  return (
    // Its own provider keeps the tooltip working wherever the row is placed.
    <TooltipProvider>
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            aria-label={available}
            onClick={openMainWindow}
            className={cn(
              "relative inline-flex size-7 shrink-0 items-center justify-center rounded-full outline-none transition-colors",
              "bg-amber-500/15 text-amber-600 hover:bg-amber-500/25 focus-visible:ring-2 focus-visible:ring-amber-500/50",
              "dark:bg-amber-400/15 dark:text-amber-400 dark:hover:bg-amber-400/25",
              className,
            )}
          >
            <Gift className="size-3.5" aria-hidden />
            <span aria-hidden className="absolute -top-0.5 -right-0.5 flex size-2">
              <span className="absolute inline-flex size-full animate-ping rounded-full bg-amber-500 opacity-75 dark:bg-amber-400" />
              <span className="relative inline-flex size-2 rounded-full bg-amber-500 dark:bg-amber-400" />
            </span>
          </button>
        </TooltipTrigger>
        <TooltipContent side="top" className="text-center">
          <p className="font-medium">{available}</p>
          <p className="opacity-70">{t("updateIndicator.openMainToInstall")}</p>
        </TooltipContent>
      </Tooltip>
    </TooltipProvider>
  );
}
