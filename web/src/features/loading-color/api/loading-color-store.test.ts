import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { createLoadingColorStore, DEFAULT_LOADING_COLOR } from "./loading-color-store";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
});
afterEach(() => native.uninstall());

it("reads the stored config, and the default when none is stored", async () => {
  native.stores.open("loading-color.json"); // opened elsewhere first: the page's defaults do not apply
  const store = createLoadingColorStore();
  expect(await store.getConfig()).toEqual({ mode: "fixed", hue: 270 });
  native.stores.setNative("loading-color.json", "config", { mode: "rainbow", hue: 40 });
  expect(await store.getConfig()).toEqual({ mode: "rainbow", hue: 40 });
});

it("opens with the default config and writes the whole object, then saves", async () => {
  const store = createLoadingColorStore();
  await store.setConfig({ mode: "random", hue: 15 });
  expect(native.callsOf("plugin:store|load")[0]!.args).toEqual({
    path: "loading-color.json",
    options: { defaults: { config: DEFAULT_LOADING_COLOR } },
  });
  expect(native.stores.saved("loading-color.json")).toEqual({ config: { mode: "random", hue: 15 } });
});

it("tells another page's listener about a change at once, and the default once deleted", async () => {
  const mainWindow = createLoadingColorStore();
  const promptWindow = createLoadingColorStore();
  const heard = vi.fn();
  const stop = await promptWindow.onConfigChange(heard);
  await mainWindow.setConfig({ mode: "fixed", hue: 160 });
  expect(await mainWindow.getConfig()).toEqual({ mode: "fixed", hue: 160 });
  native.stores.deleteNative("loading-color.json", "config");
  native.stores.setNative("other.json", "config", { mode: "rainbow", hue: 1 }); // same key, other file
  expect(heard.mock.calls).toEqual([[{ mode: "fixed", hue: 160 }], [{ mode: "fixed", hue: 270 }]]);
  expect(await promptWindow.getConfig()).toEqual({ mode: "fixed", hue: 270 });

  // Both pages hold the same store.
  const [first, second] = native.callsOf("plugin:store|get").map((c) => c.args!.rid);
  expect(first).toBe(second);
  stop();
});

it("forgets a failed open, so the next call opens again", async () => {
  native.fail("plugin:store|load", "no data directory");
  const store = createLoadingColorStore();
  await expect(store.getConfig()).rejects.toBe("no data directory");
  native.fail("plugin:store|load", null);
  expect(await store.getConfig()).toEqual(DEFAULT_LOADING_COLOR);
  expect(native.callsOf("plugin:store|load")).toHaveLength(2);
});
