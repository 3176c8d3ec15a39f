import { act, cleanup, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderPageHook } from "../../../test/render";
import { DEFAULT_SETTINGS } from "../api/settings-store";
import { useSettings } from "./use-settings";

// One page, one native side: the page's settings store keeps its handle for
// the whole file, as it does for a page's lifetime.
let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
  native.stores.writeFile("settings.json", { STREAMING_ENABLED: false, onboarding: { completed: true } });
});
afterAll(() => native.uninstall());
afterEach(() => {
  cleanup();
  native.delay("plugin:store|entries", null);
});

it("shows the defaults while the first read runs, then the stored settings", async () => {
  native.delay("plugin:store|entries", 30);
  const { result } = renderPageHook(() => useSettings());
  expect(result.current.settings).toStrictEqual(DEFAULT_SETTINGS);
  expect(result.current.isLoading).toBe(true);
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(result.current.settings).toStrictEqual({ ...DEFAULT_SETTINGS, STREAMING_ENABLED: false });
});

it("patches the cached settings after a successful update without reading the file again", async () => {
  const { result } = renderPageHook(() => useSettings());
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  const reads = native.callsOf("plugin:store|entries").length;

  await act(() => result.current.updateSettingAsync("SOUND_ENABLED", false));
  await waitFor(() => expect(result.current.settings.SOUND_ENABLED).toBe(false));
  expect(result.current.settings.STREAMING_ENABLED).toBe(false);
  expect(native.stores.saved("settings.json")).toMatchObject({ SOUND_ENABLED: false });
  expect(native.callsOf("plugin:store|entries")).toHaveLength(reads);
});

it("shows a failed update as the write's error and keeps the cached settings", async () => {
  const { result } = renderPageHook(() => useSettings());
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  const before = result.current.settings;
  native.fail("plugin:store|set", "store is read-only");
  try {
    await act(() => result.current.updateSettingAsync("BETA_CHANNEL_ENABLED", true).catch(() => {}));
  } finally {
    native.fail("plugin:store|set", null);
  }
  await waitFor(() => expect(result.current.updateError).toBe("store is read-only"));
  expect(result.current.settings).toStrictEqual(before);
  expect(result.current.isUpdating).toBe(false);
});
