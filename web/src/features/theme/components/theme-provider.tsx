import { useEffect, type ReactNode } from "react";
import type { Theme } from "../api/theme-store";
import { useTheme } from "../hooks/use-theme";

export type ColorScheme = "light" | "dark";

export const PREFERS_DARK_QUERY = "(prefers-color-scheme: dark)";

/** "system" follows the operating system's preference; "light" and "dark" stay. */
export function resolveTheme(theme: Theme, systemPrefersDark: boolean): ColorScheme {
  if (theme === "system") return systemPrefersDark ? "dark" : "light";
  return theme;
}

/** Puts exactly one of "light" and "dark" on the element, and the scheme into `data-theme`. */
export function applyColorScheme(root: HTMLElement, scheme: ColorScheme): void {
  root.classList.remove("light", "dark");
  root.classList.add(scheme);
  root.dataset.theme = scheme;
}

/**
 * Applies the page's theme to the document element for as long as it is
 * mounted; while the theme is "system" it also follows every change of the
 * operating system's preference.
 */
export function ThemeProvider({ children }: { children: ReactNode }) {
  const { theme } = useTheme();

  useEffect(() => {
    const root = document.documentElement;
    const media = window.matchMedia(PREFERS_DARK_QUERY);
    applyColorScheme(root, resolveTheme(theme, media.matches));
    if (theme !== "system") return;
    const follow = (event: MediaQueryListEvent) => applyColorScheme(root, resolveTheme("system", event.matches));
    media.addEventListener("change", follow);
    return () => media.removeEventListener("change", follow);
  }, [theme]);

  return children;
}
