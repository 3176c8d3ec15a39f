import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { createUpdateStateStore, type UpdateInfo } from "./update-state-store";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
});
afterEach(() => native.uninstall());

const UPDATE: UpdateInfo = { version: "2.1.0", body: "Fixes", date: null, channel: "stable" };

it("opens the file with no defaults and reads the stored update, null when there is none", async () => {
  const store = createUpdateStateStore();
  expect(await store.getAvailableUpdate()).toBeNull();
  native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", UPDATE);
  expect(await store.getAvailableUpdate()).toEqual(UPDATE);
  expect(native.callsOf("plugin:store|load").map((c) => c.args)).toEqual([{ path: "update-state.json" }]);
});

it("clears the update and saves, keeping the checker's other key", async () => {
  native.stores.writeFile("update-state.json", { AVAILABLE_UPDATE: UPDATE, LAST_CHECK_TIME: 1700000000000 });
  await createUpdateStateStore().clearUpdate();
  expect(native.stores.saved("update-state.json")).toEqual({ LAST_CHECK_TIME: 1700000000000 });
});

it("hands native writes of the update to every page's listener, and null for a deletion", async () => {
  const pages = [createUpdateStateStore(), createUpdateStateStore()];
  const heard = pages.map(() => vi.fn());
  const stops = await Promise.all(pages.map((page, i) => page.onUpdate(heard[i]!)));
  native.stores.setNative("update-state.json", "LAST_CHECK_TIME", 1);
  native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", UPDATE);
  await pages[0]!.clearUpdate();
  for (const listener of heard) expect(listener.mock.calls).toEqual([[UPDATE], [null]]);
  stops.forEach((stop) => stop());
});

it("keeps a failed open and passes save failures on", async () => {
  const store = createUpdateStateStore();
  native.fail("plugin:store|save", "disk full");
  await expect(store.clearUpdate()).rejects.toBe("disk full");
  native.fail("plugin:store|save", null);

  native.fail("plugin:store|load", "denied");
  const failing = createUpdateStateStore();
  await expect(failing.getAvailableUpdate()).rejects.toBe("denied");
  native.fail("plugin:store|load", null);
  await expect(failing.clearUpdate()).rejects.toBe("denied");
  await expect(failing.onUpdate(() => {})).rejects.toBe("denied");
});
