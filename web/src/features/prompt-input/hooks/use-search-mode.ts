import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { SEARCH_PANEL_MINIMUM, type InputMode } from "../types";

/** Ctrl (or Meta) + Shift + the key; "7" also by its code, since Shift+7 types "&" or "/" by layout. */
export function searchForKey(event: KeyboardEvent, hostedRoute: boolean): InputMode | null {
  if (!(event.ctrlKey || event.metaKey) || !event.shiftKey) return null;
  if (event.key === "p" || event.key === "P") return "prompt-search";
  if (!hostedRoute && (event.key === "7" || event.code === "Digit7")) return "model-search";
  return null;
}

interface Options {
  hostedRoute: boolean;
  /** False while the view must not react (submitting). */
  keysEnabled: boolean;
  onPanelMinimum(value: number): void;
}

/**
 * The bar's local mode: normal or one of the two searches. In normal mode the
 * search shortcuts are listened on the window; while a search is open the
 * window keeps room for its panel.
 */
export function useSearchMode({ hostedRoute, keysEnabled, onPanelMinimum }: Options) {
  const [mode, setMode] = useState<InputMode>("normal");
  // The model search exists only on the own-key route: leaving it closes the search.
  if (mode === "model-search" && hostedRoute) setMode("normal");

  useEffect(() => {
    if (!keysEnabled || mode !== "normal") return;
    const onKeyDown = (event: KeyboardEvent) => {
      const search = searchForKey(event, hostedRoute);
      if (!search) return;
      event.preventDefault();
      setMode(search);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [keysEnabled, mode, hostedRoute]);

  const minimumRef = useRef(onPanelMinimum);
  useLayoutEffect(() => {
    minimumRef.current = onPanelMinimum;
  });
  const searching = mode !== "normal";
  useEffect(() => {
    if (!searching) return;
    minimumRef.current(SEARCH_PANEL_MINIMUM);
    return () => minimumRef.current(0);
  }, [searching]);

  return [mode, setMode] as const;
}
