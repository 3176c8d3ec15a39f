import { useState } from "react";
import { useLoadingColor } from "../../loading-color/hooks/use-loading-color";
import { drawHue, loadingGradient } from "../api/loading-gradient";

/**
 * The loading ring's gradient for the page, following the stored loading
 * colour live. `loading` is the page's own loading flag: call this once per
 * page, so the random mode draws its hue when the page starts and again each
 * time the page goes from not loading to loading, and keeps it while the
 * views change during one run.
 */
export function useLoadingBorder(loading: boolean): string {
  const { config } = useLoadingColor();
  const [run, setRun] = useState(() => ({ hue: drawHue(), loading }));
  let hue = run.hue;
  // Settled during render, so the first loading frame already has its new hue.
  if (run.loading !== loading) {
    if (loading) hue = drawHue();
    setRun({ hue, loading });
  }
  return loadingGradient(config, hue);
}
