import { AlertTriangle, KeyRound } from "lucide-react";
import { useEffect, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { API_REQUEST_FAILED, parseApiError } from "../../../features/llm/api/parse-api-error";
import { NO_API_KEY_PREFIX } from "../../../features/llm/hooks/llm-run";
import { pageLogger } from "../../../lib/logger";

/** The missing-key panel for "API Key is required" and the "NO_API_KEY:" marker, else null. */
function missingKeyProvider(message: string): { marker: boolean; provider: string } | null {
  if (message === "API Key is required") return { marker: false, provider: "" };
  if (!message.startsWith(NO_API_KEY_PREFIX)) return null;
  const after = message.slice(message.indexOf(":") + 1);
  return { marker: true, provider: after === "openrouter" ? "OpenRouter" : "OpenAI" };
}

export function ErrorPanel({ error }: { error: Error }) {
  const { t } = useTranslation();
  const message = error.message;
  const missingKey = missingKeyProvider(message);
  const parsed = useMemo(() => parseApiError(error), [error]);

  useEffect(() => {
    pageLogger.log("ERROR", "=== Error displayed to user ===");
    pageLogger.log("ERROR", `message='${error.message}'`);
    pageLogger.log(
      "ERROR",
      `parsed: titleKey='${parsed.titleKey}', detail='${parsed.detail}', statusCode=${parsed.statusCode ?? "none"}`,
    );
  }, [error, parsed]);

  if (missingKey) {
    return (
      <div role="alert" className="m-3 flex gap-3 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm">
        <KeyRound className="mt-0.5 size-4 shrink-0 text-amber-600 dark:text-amber-400" />
        <div>
          <div className="font-medium text-amber-800 dark:text-amber-200">{t("promptResult.error.apiKeyRequired")}</div>
          <div className="mt-0.5 text-amber-800/80 dark:text-amber-100/80">
            {missingKey.marker
              ? t("promptResult.error.noApiKeyConfigured", { provider: missingKey.provider })
              : t("promptResult.error.goToSettings")}
          </div>
        </div>
      </div>
    );
  }
  const title = parsed.statusCode !== undefined ? t(parsed.titleKey, { status: parsed.statusCode }) : t(parsed.titleKey);
  const detail = parsed.detail === API_REQUEST_FAILED ? t(API_REQUEST_FAILED) : parsed.detail || message;
  return (
    <div role="alert" className="m-3 flex gap-3 rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm">
      <AlertTriangle className="mt-0.5 size-4 shrink-0 text-red-600 dark:text-red-400" />
      <div className="min-w-0">
        <div className="font-medium text-red-800 dark:text-red-200">{title}</div>
        <div className="mt-0.5 break-words whitespace-pre-wrap text-red-800/80 dark:text-red-100/80">{detail}</div>
      </div>
    </div>
  );
}
