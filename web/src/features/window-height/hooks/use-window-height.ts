import { useEffect, useRef, type RefObject } from "react";
import { windowHeight as pageWindowHeight, type WindowHeight } from "../api/window-height";

/**
 * Lets the window follow the height of the element behind `ref` while
 * `enabled`. The element may change between renders (each view has its own
 * wrapper), so it is looked at after every render and observed anew when it
 * is a different one.
 */
export function useWindowHeight(
  ref: RefObject<HTMLElement | null>,
  enabled: boolean,
  windowHeight: WindowHeight = pageWindowHeight,
): void {
  const observed = useRef<{ element: HTMLElement; owner: WindowHeight; stop: () => void } | null>(null);

  useEffect(() => {
    const element = enabled ? ref.current : null;
    const now = observed.current;
    if (now && now.element === element && now.owner === windowHeight) return;
    now?.stop();
    observed.current = element ? { element, owner: windowHeight, stop: windowHeight.observe(element) } : null;
  });

  useEffect(
    () => () => {
      observed.current?.stop();
      observed.current = null;
    },
    [],
  );
}
