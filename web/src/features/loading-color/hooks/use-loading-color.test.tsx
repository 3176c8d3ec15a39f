import { act, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderPageHook } from "../../../test/render";
import { useLoadingColor } from "./use-loading-color";

let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
  native.stores.writeFile("loading-color.json", { config: { mode: "fixed", hue: 200 } });
});
afterAll(() => native.uninstall());

it("follows every change of the stored colour while mounted, and stops listening when unmounted", async () => {
  native.delay("plugin:store|get", 30);
  const { result, unmount } = renderPageHook(() => useLoadingColor());
  expect(result.current.config).toEqual({ mode: "fixed", hue: 270 });
  await waitFor(() => expect(result.current.config).toEqual({ mode: "fixed", hue: 200 }));
  native.delay("plugin:store|get", null);
  await waitFor(() => expect(native.callsOf("plugin:event|listen")).toHaveLength(1));

  // Written by the main window: no read needed, the change event carries it.
  const reads = native.callsOf("plugin:store|get").length;
  // The cache tells its users on the next tick, hence waitFor.
  act(() => native.stores.setNative("loading-color.json", "config", { mode: "rainbow", hue: 200 }));
  await waitFor(() => expect(result.current.config).toEqual({ mode: "rainbow", hue: 200 }));
  act(() => void native.stores.deleteNative("loading-color.json", "config"));
  await waitFor(() => expect(result.current.config).toEqual({ mode: "fixed", hue: 270 }));
  expect(native.callsOf("plugin:store|get")).toHaveLength(reads);

  unmount();
  expect(native.callsOf("plugin:event|unlisten").map((c) => c.args!.event)).toEqual(["store://change"]);
});

it("puts a saved colour into the cache", async () => {
  const { result } = renderPageHook(() => useLoadingColor());
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  await act(() => result.current.setConfigAsync({ mode: "fixed", hue: 350 }));
  await waitFor(() => expect(result.current.config).toEqual({ mode: "fixed", hue: 350 }));
  expect(native.stores.saved("loading-color.json")).toEqual({ config: { mode: "fixed", hue: 350 } });
});
