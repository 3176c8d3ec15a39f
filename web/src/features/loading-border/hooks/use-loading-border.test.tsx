import { act, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderPageHook } from "../../../test/render";
import { loadingGradient } from "../api/loading-gradient";
import { useLoadingBorder } from "./use-loading-border";

let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
});
afterAll(() => native.uninstall());
beforeEach(() => vi.restoreAllMocks());

const random = (hue: number) => loadingGradient({ mode: "random", hue: 0 }, hue);

it("draws a random hue at start and a new one on each start of loading, none while it goes on", async () => {
  native.stores.setNative("loading-color.json", "config", { mode: "random", hue: 270 });
  // Hues 10, 20, 30, … in the order they are drawn.
  let draws = 0;
  vi.spyOn(Math, "random").mockImplementation(() => (++draws * 10) / 360);

  const { result, rerender } = renderPageHook(({ loading }) => useLoadingBorder(loading), {
    initialProps: { loading: false },
  });
  await waitFor(() => expect(result.current).toBe(random(10)));

  const steps: Array<[boolean, number]> = [
    [true, 20], // a run starts
    [true, 20], // views change during the run
    [false, 20], // done: the ring is gone, the hue stays
    [false, 20],
    [true, 30], // the next run
  ];
  for (const [loading, hue] of steps) {
    rerender({ loading });
    expect(result.current).toBe(random(hue));
  }
  expect(draws).toBe(3);
});

it("follows a colour chosen in the main window without remounting", async () => {
  native.stores.setNative("loading-color.json", "config", { mode: "fixed", hue: 200 });
  const { result } = renderPageHook(() => useLoadingBorder(true));
  await waitFor(() => expect(result.current).toBe(loadingGradient({ mode: "fixed", hue: 200 }, 0)));
  await waitFor(() => expect(native.callsOf("plugin:event|listen").length).toBeGreaterThan(0));

  act(() => native.stores.setNative("loading-color.json", "config", { mode: "rainbow", hue: 200 }));
  await waitFor(() => expect(result.current).toBe(loadingGradient({ mode: "rainbow", hue: 0 }, 0)));

  act(() => void native.stores.deleteNative("loading-color.json", "config"));
  await waitFor(() => expect(result.current).toBe(loadingGradient(null, 0)));
});
