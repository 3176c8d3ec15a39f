// settings.json as the pages see it: six boolean settings, each with its
// default. The file holds other keys too (onboarding, schema_version); they
// belong to other modules and are never read or written here.
import { storeFile, type StoreFile } from "../../../data/store-file";

export const SETTINGS_FILE = "settings.json";

export const DEFAULT_SETTINGS = Object.freeze({
  SHOW_DIFF: true,
  STREAMING_ENABLED: true,
  BETA_CHANNEL_ENABLED: false,
  DEBUG_MODE_ENABLED: false,
  SOUND_ENABLED: true,
  OPENAI_STREAMING_ENABLED: true,
});

export type Settings = { -readonly [K in keyof typeof DEFAULT_SETTINGS]: boolean };
export type SettingKey = keyof Settings;

const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS) as SettingKey[];

export function isSettingKey(key: string): key is SettingKey {
  return (SETTING_KEYS as string[]).includes(key);
}

export interface SettingsStore {
  /** The six settings: the defaults with every stored value of the six laid over them. */
  getSettings(): Promise<Settings>;
  /** Sets one of the six and saves; any other key fails with "Invalid setting key: <key>" and writes nothing. */
  updateSetting<K extends SettingKey>(key: K, value: Settings[K]): Promise<void>;
  save(): Promise<void>;
}

export function createSettingsStore(
  file: StoreFile = storeFile(SETTINGS_FILE, { defaults: { ...DEFAULT_SETTINGS }, keepFailedOpen: true }),
): SettingsStore {
  return {
    async getSettings() {
      const settings: Settings = { ...DEFAULT_SETTINGS };
      for (const [key, value] of await file.entries()) {
        if (isSettingKey(key)) settings[key] = value as boolean;
      }
      return settings;
    },
    async updateSetting(key, value) {
      await file.resourceId();
      if (!isSettingKey(key)) throw `Invalid setting key: ${String(key)}`;
      await file.set(key, value);
      await file.save();
    },
    save: () => file.save(),
  };
}

/** This page's settings store. */
export const settingsStore: SettingsStore = createSettingsStore();
