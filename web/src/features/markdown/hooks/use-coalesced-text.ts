import { useEffect, useRef, useState } from "react";

// While an answer streams, tokens can arrive far faster than the screen
// refreshes; showing at most one new text per animation frame keeps the
// growing block from being parsed hundreds of times a second. Outside
// streaming, and whenever the text is not a continuation of what is shown,
// the text is shown at once, so the final text never waits on a frame (a
// hidden page may never get one).
export function useCoalescedText(text: string, streaming: boolean): string {
  const [shown, setShown] = useState(text);
  const latest = useRef(text);
  const frame = useRef<number | null>(null);
  latest.current = text;

  const immediate = !streaming || !text.startsWith(shown);
  if (immediate && shown !== text) setShown(text);

  useEffect(() => {
    if (!streaming || frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      setShown(latest.current);
    });
  }, [text, streaming]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    },
    [],
  );

  return immediate ? text : shown;
}
