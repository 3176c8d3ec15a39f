import { useCallback, useEffect, useRef, useState } from "react";
import { pageLogger } from "../../../lib/logger";

export const COPIED_FEEDBACK_MS = 2000;

/** Copies text with the page's own clipboard access and reports "copied" for a while. */
export function useCopyFeedback(): { copied: boolean; copy: (text: string) => Promise<void> } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      pageLogger.log("CLIPBOARD", `Could not copy code: ${error instanceof Error ? error.message : String(error)}`);
      return;
    }
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_FEEDBACK_MS);
  }, []);

  return { copied, copy };
}
