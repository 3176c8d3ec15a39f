import { useCallback, useEffect, useLayoutEffect, useRef, type Ref } from "react";

function assignRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

/**
 * A text area that grows with its text up to `maxHeight` and then scrolls.
 * `onTextChange` runs after each change of the text has been laid out, so the
 * window height can follow; not on mount, when nothing has changed yet.
 */
export function useGrowingTextarea(
  value: string,
  maxHeight: number,
  onTextChange: () => void,
  outerRef?: Ref<HTMLTextAreaElement>,
) {
  const element = useRef<HTMLTextAreaElement | null>(null);

  useLayoutEffect(() => {
    const el = element.current;
    if (!el) return;
    el.style.height = "auto";
    const full = el.scrollHeight;
    el.style.height = `${Math.min(full, maxHeight)}px`;
    el.style.overflowY = full > maxHeight ? "auto" : "hidden";
  }, [value, maxHeight]);

  const changeRef = useRef(onTextChange);
  useLayoutEffect(() => {
    changeRef.current = onTextChange;
  });
  const previous = useRef(value);
  useEffect(() => {
    if (previous.current === value) return;
    previous.current = value;
    changeRef.current();
  }, [value]);

  const setElement = useCallback(
    (el: HTMLTextAreaElement | null) => {
      element.current = el;
      assignRef(outerRef, el);
    },
    [outerRef],
  );
  return { element, setElement };
}

/** Focus with the caret after the text, so typing continues where the text ends. */
export function focusAtEnd(el: HTMLTextAreaElement | null) {
  if (!el) return;
  el.focus();
  const end = el.value.length;
  el.setSelectionRange(end, end);
}
