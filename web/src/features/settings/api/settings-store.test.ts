import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { createSettingsStore, DEFAULT_SETTINGS, type SettingKey } from "./settings-store";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
});
afterEach(() => native.uninstall());

const ONBOARDING = { completed: true, currentStep: "complete" };

describe("getSettings", () => {
  it.each([
    ["no file", undefined, {}],
    ["only the keys of other modules", { onboarding: ONBOARDING, schema_version: 1 }, {}],
    [
      "stored values of the six among other keys",
      { SOUND_ENABLED: false, onboarding: ONBOARDING, BETA_CHANNEL_ENABLED: true, UNKNOWN: false },
      { SOUND_ENABLED: false, BETA_CHANNEL_ENABLED: true },
    ],
  ])("with %s gives exactly the six keys", async (_, file, stored) => {
    if (file) native.stores.writeFile("settings.json", file);
    // Native opens settings.json before any page, so the page's defaults never reach the file.
    native.stores.open("settings.json");
    expect(await createSettingsStore().getSettings()).toStrictEqual({ ...DEFAULT_SETTINGS, ...stored });
  });

  it("opens the file once, with the six defaults, for every call of the page", async () => {
    native.delay("plugin:store|load", 20);
    const store = createSettingsStore();
    await Promise.all([store.getSettings(), store.updateSetting("SOUND_ENABLED", false), store.getSettings()]);
    await store.save();
    expect(native.callsOf("plugin:store|load").map((c) => c.args)).toEqual([
      { path: "settings.json", options: { defaults: DEFAULT_SETTINGS } },
    ]);
  });
});

describe("updateSetting", () => {
  it("sets the key and saves the file, leaving other keys alone", async () => {
    native.stores.writeFile("settings.json", { onboarding: ONBOARDING });
    native.stores.open("settings.json");
    const store = createSettingsStore();
    await store.updateSetting("DEBUG_MODE_ENABLED", true);
    expect(native.stores.saved("settings.json")).toEqual({ onboarding: ONBOARDING, DEBUG_MODE_ENABLED: true });
    expect((await store.getSettings()).DEBUG_MODE_ENABLED).toBe(true);
  });

  it("refuses a key outside the six and writes nothing", async () => {
    native.stores.writeFile("settings.json", '{\n  "SOUND_ENABLED": false\n}');
    const store = createSettingsStore();
    await expect(store.updateSetting("onboarding" as SettingKey, true)).rejects.toBe("Invalid setting key: onboarding");
    expect(native.callsOf("plugin:store|set")).toEqual([]);
    expect(native.callsOf("plugin:store|save")).toEqual([]);
    expect(native.stores.fileText("settings.json")).toBe('{\n  "SOUND_ENABLED": false\n}');
  });

  it("passes a store failure on unchanged", async () => {
    native.fail("plugin:store|save", "failed to write settings.json: rename: Permission denied");
    await expect(createSettingsStore().updateSetting("SOUND_ENABLED", false)).rejects.toBe(
      "failed to write settings.json: rename: Permission denied",
    );
  });
});

it("keeps a failed open: later calls of the page fail with the same error", async () => {
  native.fail("plugin:store|load", "cannot open settings.json");
  const store = createSettingsStore();
  await expect(store.getSettings()).rejects.toBe("cannot open settings.json");
  native.fail("plugin:store|load", null);
  await expect(store.getSettings()).rejects.toBe("cannot open settings.json");
  await expect(store.updateSetting("SOUND_ENABLED", true)).rejects.toBe("cannot open settings.json");
  await expect(store.save()).rejects.toBe("cannot open settings.json");
  expect(native.callsOf("plugin:store|load")).toHaveLength(1);
});
