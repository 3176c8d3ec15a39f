import { useTranslation } from "react-i18next";
import { PageQueryProvider } from "../../data/query-provider";
import { usePrompts } from "../../features/prompts/hooks/use-prompts";
import { ThemeProvider } from "../../features/theme";
import { useLanguageListener } from "../../i18n/language";
import { Toaster, TooltipProvider } from "../../ui";
import { PromptWindowContent } from "./PromptWindowContent";

function PromptWindowRoot() {
  useLanguageListener();
  const { t } = useTranslation();
  const { error } = usePrompts();
  if (error) {
    return (
      <div role="alert" className="m-2 rounded-lg border border-red-500/50 bg-red-500/10 p-3 text-sm text-red-700 dark:text-red-300">
        {t("promptWindow.loadError")}
      </div>
    );
  }
  return <PromptWindowContent />;
}

// The prompt window's root: one query cache, the theme, tooltips and toasts
// for the whole life of the window.
export function PromptPage() {
  return (
    <PageQueryProvider>
      <ThemeProvider>
        <TooltipProvider>
          <PromptWindowRoot />
          <Toaster />
        </TooltipProvider>
      </ThemeProvider>
    </PageQueryProvider>
  );
}
