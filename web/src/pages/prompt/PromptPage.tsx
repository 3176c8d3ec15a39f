import { useLanguageListener } from "../../i18n/language";

// The prompt window's root. It keeps the page's language on the stored one
// and follows language changes made in the main window.
export function PromptPage() {
  useLanguageListener();
  return <main aria-label="Brevano Prompt" />;
}
