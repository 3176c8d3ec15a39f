import { ArrowRight, TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useConfiguredProviders } from "../../../features/api-keys/hooks/use-api-key";

/**
 * Asks for an API key while neither provider has one; the whole strip opens
 * the settings. It lies over the drag strip's area, stacked above it, so a
 * click reaches it instead of moving the window.
 */
export function ApiKeyBanner({ onOpenSettings }: { onOpenSettings(): void }) {
  const { t } = useTranslation();
  const { hasAnyApiKey, isLoading } = useConfiguredProviders();
  // Not while the keys are read: the banner must not flash up at start.
  if (isLoading || hasAnyApiKey) return null;
  return (
    <button
      type="button"
      onClick={onOpenSettings}
      className="group relative z-[51] flex w-full shrink-0 items-center gap-2.5 border-b border-amber-500/20 bg-amber-500/10 px-4 py-2.5 text-left text-sm text-foreground transition-colors hover:bg-amber-500/15"
    >
      <TriangleAlert aria-hidden className="size-4 shrink-0 text-amber-600 dark:text-amber-400" />
      <span className="flex-1">{t("apiKeyBanner.message")}</span>
      <ArrowRight
        aria-hidden
        className="size-4 shrink-0 -translate-x-1 text-muted-foreground opacity-0 transition-all group-hover:translate-x-0 group-hover:opacity-100"
      />
    </button>
  );
}
