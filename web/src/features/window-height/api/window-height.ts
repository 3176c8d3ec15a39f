// The prompt window's height follows the content of its current view: the
// page observes the view's wrapper and the window eases towards the measured
// height one animation frame at a time. All state is page-wide, since there is
// one window and every view shares it.
import { setWindowSize } from "../../../bridge";

export const WINDOW_WIDTH = 700;
export const MIN_HEIGHT = 62;
export const MAX_HEIGHT = 560;
/** Share of the remaining distance covered per frame. */
export const EASING = 0.22;
/** Closer than this the animation snaps to the target and stops. */
export const SETTLE_DISTANCE = 0.5;
/** The height the prompt search panel needs below the input. */
export const SEARCH_PANEL_MINIMUM = 280;
/** Page-wide event that asks every observer to measure again. */
export const AUTO_RESIZE_EVENT = "__autoResize";

export interface FrameClock {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export interface WindowHeightOptions {
  clock?: FrameClock;
  /** Sets the window's size in logical pixels. */
  setSize?: (width: number, height: number) => Promise<void>;
}

export interface WindowHeight {
  /** Watches the element's height until the returned disposer runs; measures once at once. */
  observe(element: HTMLElement): () => void;
  /** Makes `height` (limited) the new target and animates towards it. */
  request(height: number): void;
  /** A floor for the height; a positive one is reached at once, without animation. */
  setPanelMinimum(value: number): void;
  /** Back to the smallest window, with any running animation dropped. */
  reset(): void;
  /** Asks every observer of the page to measure again. */
  triggerAutoResize(): void;
  /** The current state, for tests and diagnostics. */
  snapshot(): { current: number; target: number; panelMinimum: number; animating: boolean };
}

// Looked up per call: a hidden WebKit view may hand out frames late or never,
// and tests replace the global.
const animationFrames: FrameClock = {
  request: (callback) => window.requestAnimationFrame(() => callback()),
  cancel: (handle) => window.cancelAnimationFrame(handle),
};

export function createWindowHeight(options: WindowHeightOptions = {}): WindowHeight {
  const clock = options.clock ?? animationFrames;
  const setSize = options.setSize ?? setWindowSize;

  let current = MIN_HEIGHT;
  let target = MIN_HEIGHT;
  let panelMinimum = 0;
  let pending: number | null = null;

  const limit = (height: number) =>
    Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT + panelMinimum, Math.max(height, panelMinimum)));

  const applySize = (onFailure: (e: unknown) => void) => {
    try {
      setSize(WINDOW_WIDTH, Math.round(current)).catch(onFailure);
    } catch (e) {
      onFailure(e);
    }
  };
  const logFailure = (e: unknown) => console.error("[autoResize] setSize failed:", e);

  const cancelPending = () => {
    if (pending !== null) clock.cancel(pending);
    pending = null;
  };

  const frame = () => {
    pending = null;
    const distance = limit(target) - current;
    if (Math.abs(distance) <= SETTLE_DISTANCE) {
      current = limit(target);
      applySize(logFailure);
      return;
    }
    current = limit(current + distance * EASING);
    applySize(logFailure);
    pending = clock.request(frame);
  };

  const animate = () => {
    if (pending === null) pending = clock.request(frame);
  };

  const request = (height: number) => {
    target = limit(height);
    animate();
  };

  return {
    observe(element) {
      const measure = () => request(Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, element.offsetHeight)));

      const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
      resizes?.observe(element);
      const mutations = new MutationObserver(measure);
      mutations.observe(element, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
      window.addEventListener(AUTO_RESIZE_EVENT, measure);
      measure();

      return () => {
        resizes?.disconnect();
        mutations.disconnect();
        window.removeEventListener(AUTO_RESIZE_EVENT, measure);
      };
    },
    request,
    setPanelMinimum(value) {
      panelMinimum = Math.max(0, value);
      target = limit(target);
      if (value > 0) {
        cancelPending();
        current = target;
        applySize(logFailure);
      } else {
        animate();
      }
    },
    reset() {
      current = MIN_HEIGHT;
      target = MIN_HEIGHT;
      panelMinimum = 0;
      // Set directly rather than through a frame: a frame asked for while the
      // window was hidden may never come, and must not hold the reset back.
      cancelPending();
      applySize(() => {});
    },
    triggerAutoResize() {
      window.dispatchEvent(new Event(AUTO_RESIZE_EVENT));
    },
    snapshot: () => ({ current, target, panelMinimum, animating: pending !== null }),
  };
}

/** The page's one window height. */
export const windowHeight: WindowHeight = createWindowHeight();

export const observeWindowHeight = (element: HTMLElement) => windowHeight.observe(element);
export const requestWindowHeight = (height: number) => windowHeight.request(height);
export const setPanelMinimum = (value: number) => windowHeight.setPanelMinimum(value);
export const resetWindowHeight = () => windowHeight.reset();
export const triggerAutoResize = () => windowHeight.triggerAutoResize();
