import { startDragging, toggleMaximize } from "./window";

// Clicks on these keep their own behaviour instead of moving the window.
const INTERACTIVE =
  'a, button, input, select, textarea, label, summary, [role="button"], [contenteditable]:not([contenteditable="false"])';

function onMouseDown(e: MouseEvent): void {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  const region = e.target.closest("[data-drag-region]");
  if (!region) return;
  const interactive = e.target.closest(INTERACTIVE);
  if (interactive && region.contains(interactive)) return;
  e.preventDefault();
  // Double clicks are read from the second mousedown: once a drag has
  // started the window manager owns the pointer and no dblclick follows.
  const action = e.detail >= 2 ? toggleMaximize() : startDragging();
  action.catch((err: unknown) => console.error("brevano: window drag failed", err));
}

/**
 * Makes every element marked `data-drag-region` under `root` move the
 * window when dragged and maximize it on double click. Returns a remover.
 */
export function installDragRegions(root: Document | HTMLElement = document): () => void {
  root.addEventListener("mousedown", onMouseDown as EventListener);
  return () => root.removeEventListener("mousedown", onMouseDown as EventListener);
}
