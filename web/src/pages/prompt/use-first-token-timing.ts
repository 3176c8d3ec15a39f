// Writes one console line when the first token of a run is on screen, for
// the latency benchmark (console lines reach standard output only when the
// application runs with page tracing on).
import { useEffect, useRef } from "react";

export function useFirstTokenTiming(hasText: boolean) {
  const reported = useRef(false);
  useEffect(() => {
    if (!hasText) {
      reported.current = false;
      return;
    }
    if (reported.current) return;
    reported.current = true;
    // The frame after this commit is the one that paints the text.
    requestAnimationFrame(() => console.info(`[timing] first-token-painted ${Date.now()}`));
  }, [hasText]);
}
