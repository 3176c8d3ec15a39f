import { render } from "@testing-library/react";
import { useRef } from "react";
import { expect, it, vi } from "vitest";
import type { WindowHeight } from "../api/window-height";
import { useWindowHeight } from "./use-window-height";

function fakeWindowHeight() {
  // One disposer per observation, in order.
  const stops: Array<ReturnType<typeof vi.fn>> = [];
  const observe = vi.fn((_element: HTMLElement) => {
    const stop = vi.fn();
    stops.push(stop);
    return stop;
  });
  return { observe, stops, windowHeight: { observe } as unknown as WindowHeight };
}

function Page({ view, enabled, windowHeight }: { view: "input" | "result"; enabled: boolean; windowHeight: WindowHeight }) {
  const ref = useRef<HTMLDivElement>(null);
  useWindowHeight(ref, enabled, windowHeight);
  // Each view brings its own wrapper element.
  return view === "input" ? <div key="input" ref={ref} data-view="input" /> : <section key="result" ref={ref} data-view="result" />;
}

it("observes the current view's wrapper, moves to the next one and stops when disabled or unmounted", () => {
  const fake = fakeWindowHeight();
  const { container, rerender, unmount } = render(<Page view="input" enabled windowHeight={fake.windowHeight} />);
  const input = container.querySelector<HTMLElement>("[data-view=input]")!;
  expect(fake.observe).toHaveBeenCalledExactlyOnceWith(input);

  rerender(<Page view="input" enabled windowHeight={fake.windowHeight} />);
  expect(fake.observe).toHaveBeenCalledOnce();

  rerender(<Page view="result" enabled windowHeight={fake.windowHeight} />);
  const result = container.querySelector<HTMLElement>("[data-view=result]")!;
  expect(fake.stops[0]).toHaveBeenCalledOnce();
  expect(fake.observe).toHaveBeenLastCalledWith(result);

  rerender(<Page view="result" enabled={false} windowHeight={fake.windowHeight} />);
  expect(fake.stops[1]).toHaveBeenCalledOnce();

  rerender(<Page view="result" enabled windowHeight={fake.windowHeight} />);
  expect(fake.observe).toHaveBeenCalledTimes(3);
  expect(fake.observe).toHaveBeenLastCalledWith(result);
  unmount();
  expect(fake.stops.map((stop) => stop.mock.calls.length)).toEqual([1, 1, 1]);
});
