// loading-color.json: the colour of the prompt window's loading border. The
// main window writes it; an open prompt window follows every change live.
import type { UnlistenFn } from "../../../bridge";
import { storeFile, type StoreFile } from "../../../data/store-file";

export const LOADING_COLOR_FILE = "loading-color.json";

export type LoadingColorMode = "fixed" | "rainbow" | "random";

export interface LoadingColorConfig {
  mode: LoadingColorMode;
  /** Degrees; used by the fixed mode. */
  hue: number;
}

export const DEFAULT_LOADING_COLOR: Readonly<LoadingColorConfig> = Object.freeze({ mode: "fixed", hue: 270 });

/** The hues the settings page offers for the fixed mode, in the order shown. */
export const LOADING_COLOR_HUES = [270, 240, 200, 180, 160, 140, 100, 70, 40, 15, 350, 310] as const;

export interface LoadingColorStore {
  /** The stored `config`, or the default when there is none. */
  getConfig(): Promise<LoadingColorConfig>;
  /** Writes the whole object and saves. */
  setConfig(config: LoadingColorConfig): Promise<void>;
  /** Calls back on every change of `config`, with the default when it was deleted. */
  onConfigChange(callback: (config: LoadingColorConfig) => void): Promise<UnlistenFn>;
}

export function createLoadingColorStore(
  // A failed open is not kept: the next call tries again.
  file: StoreFile = storeFile(LOADING_COLOR_FILE, { defaults: { config: { ...DEFAULT_LOADING_COLOR } } }),
): LoadingColorStore {
  return {
    getConfig: async () => (await file.get<LoadingColorConfig>("config")) ?? { ...DEFAULT_LOADING_COLOR },
    async setConfig(config) {
      await file.set("config", config);
      await file.save();
    },
    onConfigChange: (callback) =>
      file.onKeyChange<LoadingColorConfig>("config", (config) => callback(config ?? { ...DEFAULT_LOADING_COLOR })),
  };
}

/** This page's loading-colour store. */
export const loadingColorStore: LoadingColorStore = createLoadingColorStore();
