import { act, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderPageHook } from "../../../test/render";
import { useStoredUpdate } from "./use-stored-update";

let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
});
afterAll(() => native.uninstall());

it("shows no update until read, then follows the checker's writes and deletions", async () => {
  native.stores.writeFile("update-state.json", { LAST_CHECK_TIME: 5 });
  const { result } = renderPageHook(() => useStoredUpdate());
  expect(result.current).toMatchObject({ update: null, isLoading: true });
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(result.current.update).toBeNull();

  const update = { version: "3.0.0-beta.1", body: null, date: "2025-01-02", channel: "beta" };
  await waitFor(() => expect(native.callsOf("plugin:event|listen")).toHaveLength(1));
  // The cache tells its users on the next tick, hence waitFor.
  act(() => native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", update));
  await waitFor(() => expect(result.current.update).toEqual(update));
  act(() => void native.stores.deleteNative("update-state.json", "AVAILABLE_UPDATE"));
  await waitFor(() => expect(result.current.update).toBeNull());
});
