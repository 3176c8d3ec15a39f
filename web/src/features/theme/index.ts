// The colour scheme of the pages: the stored theme, its hook and the
// provider that applies it to the document.
export { ThemeProvider, resolveTheme, applyColorScheme, type ColorScheme } from "./components/theme-provider";
export { useTheme, themeQuery } from "./hooks/use-theme";
export {
  themeStore,
  createThemeStore,
  isTheme,
  THEMES,
  DEFAULT_THEME,
  THEME_FILE,
  THEME_CHANGED_EVENT,
  type Theme,
  type ThemeChange,
  type ThemeStore,
} from "./api/theme-store";
