import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AUTO_RESIZE_EVENT,
  createWindowHeight,
  MAX_HEIGHT,
  MIN_HEIGHT,
  SEARCH_PANEL_MINIMUM,
  type FrameClock,
} from "./window-height";

// Animation frames that run only when the test says so.
function fakeFrames() {
  let next = 1;
  const queued = new Map<number, () => void>();
  const clock: FrameClock = {
    request: (callback) => {
      queued.set(next, callback);
      return next++;
    },
    cancel: (handle) => void queued.delete(handle),
  };
  return {
    clock,
    get queued() {
      return queued.size;
    },
    /** Runs the frames queued so far; frames they ask for wait for the next step. */
    step() {
      const due = [...queued.entries()];
      queued.clear();
      for (const [, callback] of due) callback();
    },
    /** Steps until nothing is queued; returns the number of steps. */
    runAll(limit = 1000) {
      let steps = 0;
      while (queued.size > 0 && steps < limit) {
        this.step();
        steps++;
      }
      return steps;
    },
  };
}

function setup() {
  const frames = fakeFrames();
  const sizes: Array<[number, number]> = [];
  const setSize = vi.fn(async (width: number, height: number) => void sizes.push([width, height]));
  const height = createWindowHeight({ clock: frames.clock, setSize });
  const lastHeight = () => sizes.at(-1)?.[1];
  return { frames, sizes, setSize, height, lastHeight };
}

afterEach(() => vi.restoreAllMocks());

describe("limit of a requested height", () => {
  it.each([
    { request: 10, panel: 0, settles: MIN_HEIGHT },
    { request: 62, panel: 0, settles: 62 },
    { request: 300, panel: 0, settles: 300 },
    { request: 900, panel: 0, settles: MAX_HEIGHT },
    { request: 100, panel: 280, settles: 280 },
    { request: 700, panel: 280, settles: 700 },
    { request: 900, panel: 280, settles: 840 },
    { request: 100, panel: -50, settles: 100 },
  ])("$request with panel minimum $panel settles at $settles", ({ request, panel, settles }) => {
    const { frames, height, lastHeight } = setup();
    height.setPanelMinimum(panel);
    height.request(request);
    frames.runAll();
    expect(height.snapshot()).toMatchObject({ current: settles, target: settles, animating: false });
    expect(lastHeight()).toBe(settles);
  });
});

describe("animation", () => {
  it("grows from 62 towards 100 by 22 % of the rest per frame and snaps within half a pixel", () => {
    const { frames, height, sizes } = setup();
    height.request(100);
    expect(sizes).toEqual([]); // nothing before the first frame

    const expected: number[] = [];
    let current = 62;
    while (Math.abs(100 - current) > 0.5) {
      current += (100 - current) * 0.22;
      expected.push(current);
    }
    for (const value of expected) {
      frames.step();
      expect(height.snapshot().current).toBeCloseTo(value, 10);
    }
    expect(height.snapshot().animating).toBe(true);
    frames.step();
    expect(height.snapshot()).toMatchObject({ current: 100, animating: false });
    expect(sizes.map(([, h]) => h)).toEqual([...expected.map(Math.round), 100]);
    expect(sizes.every(([w]) => w === 700)).toBe(true);
  });

  it("keeps one frame in flight however often the target moves", () => {
    const { frames, height } = setup();
    height.request(200);
    height.request(300);
    height.request(400);
    expect(frames.queued).toBe(1);
    frames.runAll();
    expect(height.snapshot().current).toBe(400);
  });

  it("shrinks back down when the content gets smaller", () => {
    const { frames, height, lastHeight } = setup();
    height.request(500);
    frames.runAll();
    height.request(120);
    frames.step();
    expect(height.snapshot().current).toBeCloseTo(500 - 380 * 0.22, 10);
    frames.runAll();
    expect(lastHeight()).toBe(120);
  });
});

describe("panel minimum", () => {
  it("jumps to the search panel's height at once and eases back when it closes", () => {
    const { frames, height, lastHeight } = setup();
    height.request(150);
    frames.runAll();

    height.setPanelMinimum(SEARCH_PANEL_MINIMUM);
    expect(lastHeight()).toBe(280);
    expect(height.snapshot()).toMatchObject({ current: 280, target: 280, animating: false });

    height.setPanelMinimum(0);
    // The stored target was raised to the panel's height; content must ask again.
    expect(height.snapshot().target).toBe(280);
    height.request(150);
    frames.step();
    expect(height.snapshot().current).toBeLessThan(280);
    frames.runAll();
    expect(lastHeight()).toBe(150);
  });

  it("lets content taller than the panel stay taller", () => {
    const { frames, height, lastHeight } = setup();
    height.request(400);
    frames.runAll();
    height.setPanelMinimum(SEARCH_PANEL_MINIMUM);
    expect(lastHeight()).toBe(400);
  });
});

describe("reset", () => {
  it("drops a pending frame and sets 700 x 62 at once", () => {
    const { frames, height, sizes } = setup();
    height.setPanelMinimum(SEARCH_PANEL_MINIMUM);
    height.request(500);
    frames.step();
    expect(frames.queued).toBe(1);

    height.reset();
    expect(frames.queued).toBe(0);
    expect(sizes.at(-1)).toEqual([700, 62]);
    expect(height.snapshot()).toEqual({ current: 62, target: 62, panelMinimum: 0, animating: false });

    // A frame that never came (hidden view) does not block the next request.
    height.request(200);
    expect(frames.queued).toBe(1);
    frames.runAll();
    expect(sizes.at(-1)).toEqual([700, 200]);
  });

  it("ignores a failed size change while other failures are logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const frames = fakeFrames();
    const height = createWindowHeight({ clock: frames.clock, setSize: () => Promise.reject("no window") });

    height.reset();
    await Promise.resolve();
    expect(error).not.toHaveBeenCalled();

    height.request(100);
    frames.step();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("[autoResize] setSize failed:", "no window"));
    // The animation goes on regardless.
    expect(frames.queued).toBe(1);
  });
});

describe("observe", () => {
  function element(offsetHeight: number) {
    const el = document.createElement("div");
    let h = offsetHeight;
    Object.defineProperty(el, "offsetHeight", { get: () => h });
    document.body.append(el);
    return { el, setHeight: (value: number) => void (h = value) };
  }

  it("measures at once, on child and style changes and on the page-wide event, until disposed", async () => {
    const { height } = setup();
    const { el, setHeight } = element(900);
    const stop = height.observe(el);
    expect(height.snapshot().target).toBe(560);

    setHeight(120);
    el.append(document.createElement("p"));
    await vi.waitFor(() => expect(height.snapshot().target).toBe(120));

    setHeight(240);
    (el.firstElementChild as HTMLElement).style.height = "240px";
    await vi.waitFor(() => expect(height.snapshot().target).toBe(240));

    setHeight(30);
    height.triggerAutoResize();
    expect(height.snapshot().target).toBe(62);

    stop();
    setHeight(400);
    window.dispatchEvent(new Event(AUTO_RESIZE_EVENT));
    el.append(document.createElement("p"));
    await new Promise((r) => setTimeout(r, 0));
    expect(height.snapshot().target).toBe(62);
    el.remove();
  });

  it("measures on size changes reported by the resize observer", () => {
    const observers: Array<{ callback: () => void; disconnected: boolean }> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        entry: { callback: () => void; disconnected: boolean };
        constructor(callback: () => void) {
          this.entry = { callback, disconnected: false };
          observers.push(this.entry);
        }
        observe() {}
        disconnect() {
          this.entry.disconnected = true;
        }
      },
    );
    try {
      const { height } = setup();
      const { el, setHeight } = element(100);
      const stop = height.observe(el);
      setHeight(333);
      observers[0].callback();
      expect(height.snapshot().target).toBe(333);
      stop();
      expect(observers[0].disconnected).toBe(true);
      el.remove();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
