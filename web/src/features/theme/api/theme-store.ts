// theme.json: the colour scheme chosen for every page. A change is stored,
// saved, then announced with "theme-changed" so open pages switch at once;
// pages loaded later read it from the file.
import { emit, type UnlistenFn } from "../../../bridge";
import { storeFile, type StoreFile } from "../../../data/store-file";

export const THEME_FILE = "theme.json";
export const THEME_CHANGED_EVENT = "theme-changed";

export const THEMES = ["system", "light", "dark"] as const;
export type Theme = (typeof THEMES)[number];
export const DEFAULT_THEME: Theme = "system";

/** The payload of "theme-changed". */
export interface ThemeChange {
  theme: Theme;
}

export function isTheme(value: unknown): value is Theme {
  return typeof value === "string" && (THEMES as readonly string[]).includes(value);
}

export interface ThemeStore {
  /** The stored theme; "system" when none (or none this build knows) is stored. */
  getTheme(): Promise<Theme>;
  /**
   * Stores and saves the theme, then tells every page. Rejects when storing or
   * saving fails; a failure to send the event is only logged.
   */
  setTheme(theme: Theme): Promise<void>;
  /** Calls back on every change of the stored theme, made anywhere; "system" once deleted. */
  onThemeChange(callback: (theme: Theme) => void): Promise<UnlistenFn>;
}

export function createThemeStore(
  file: StoreFile = storeFile(THEME_FILE, { defaults: { theme: DEFAULT_THEME } }),
): ThemeStore {
  return {
    async getTheme() {
      const stored = await file.get<unknown>("theme");
      return isTheme(stored) ? stored : DEFAULT_THEME;
    },
    async setTheme(theme) {
      await file.set("theme", theme);
      await file.save();
      try {
        await emit(THEME_CHANGED_EVENT, { theme } satisfies ThemeChange);
      } catch (error) {
        console.error("Failed to emit theme change event:", error);
      }
    },
    onThemeChange: (callback) =>
      file.onKeyChange<unknown>("theme", (value) => callback(isTheme(value) ? value : DEFAULT_THEME)),
  };
}

/** This page's theme store. */
export const themeStore: ThemeStore = createThemeStore();
