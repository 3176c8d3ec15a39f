import { useTranslation } from "react-i18next";
import { useAppVersion } from "../hooks/use-app-version";

/** "v" and the running version, marked as beta while the user follows the beta channel. */
export function VersionLine({ betaEnabled }: { betaEnabled: boolean }) {
  const { t } = useTranslation();
  const version = useAppVersion();
  return (
    <div className="flex items-center gap-2 px-3 text-xs text-muted-foreground/60" data-testid="version-line">
      <span>v{version ?? ""}</span>
      {betaEnabled && (
        <span className="rounded-md border bg-muted px-2 py-0.5 text-xs font-semibold text-muted-foreground">
          {t("appVersion.beta")}
        </span>
      )}
    </div>
  );
}
