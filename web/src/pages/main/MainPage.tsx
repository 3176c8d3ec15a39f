import { PageQueryProvider } from "../../data/query-provider";
import { ThemeProvider } from "../../features/theme";
import { useLanguageListener } from "../../i18n/language";
import { Toaster, TooltipProvider } from "../../ui";
import { MainFrame } from "./frame/MainFrame";

/**
 * The main window's root: the page's query cache, the theme, then the frame.
 * It keeps the page on the stored interface language from the first paint.
 */
export function MainPage() {
  useLanguageListener();
  return (
    <PageQueryProvider>
      <ThemeProvider>
        <TooltipProvider>
          <MainFrame />
          <Toaster position="bottom-right" />
        </TooltipProvider>
      </ThemeProvider>
    </PageQueryProvider>
  );
}
