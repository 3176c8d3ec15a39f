import { Download, LoaderCircle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../../ui";
import type { UpdateInfo } from "../api/update-state-store";

const MB = 1024 * 1024;
const megabytes = (bytes: number) => (bytes / MB).toFixed(1);

/** How far a download is, 0 to 100; 0 while its length is unknown. */
export function downloadPercent(received: number, total: number): number {
  return total > 0 ? Math.min(100, (received / total) * 100) : 0;
}

export interface UpdateButtonProps {
  update: UpdateInfo;
  isInstalling: boolean;
  downloadProgress: number;
  downloadTotal: number;
  onInstall(): void;
}

/** The sidebar's update entry, with the download's progress while it installs. */
export function UpdateButton({ update, isInstalling, downloadProgress, downloadTotal, onInstall }: UpdateButtonProps) {
  const { t } = useTranslation();
  const percent = downloadPercent(downloadProgress, downloadTotal);
  const totalKnown = downloadTotal > 0;

  return (
    <div className="flex flex-col">
      <button
        type="button"
        onClick={onInstall}
        disabled={isInstalling}
        className={cn(
          "flex w-full items-center gap-2 rounded-md border px-3 py-1.5 text-left text-xs font-medium text-foreground/90 transition-colors",
          "border-emerald-500/25 bg-emerald-500/10 hover:bg-emerald-500/15 disabled:opacity-70",
        )}
      >
        {isInstalling ? (
          <LoaderCircle aria-hidden className="size-3.5 shrink-0 animate-spin" />
        ) : (
          <Download aria-hidden className="size-3.5 shrink-0 text-emerald-600 dark:text-emerald-400" />
        )}
        <span className="truncate">
          {t(isInstalling ? "update.installing" : "update.updateTo", { version: update.version })}
        </span>
      </button>
      {isInstalling && (
        <div className="mt-1.5 flex flex-col gap-1 px-1">
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(percent)}
            className="h-1 w-full overflow-hidden rounded-full bg-muted"
          >
            {totalKnown ? (
              <div
                data-part="fill"
                className="h-full rounded-full bg-foreground/50 transition-[width] duration-200"
                style={{ width: `${percent}%` }}
              />
            ) : (
              <div data-part="fill" className="h-full w-1/3 animate-pulse rounded-full bg-foreground/50" />
            )}
          </div>
          <span className="text-[11px] text-muted-foreground tabular-nums">
            {totalKnown
              ? `${megabytes(downloadProgress)} MB / ${megabytes(downloadTotal)} MB`
              : t("update.preparingDownload")}
          </span>
        </div>
      )}
    </div>
  );
}
