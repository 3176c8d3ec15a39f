import { useEffect, useRef } from "react";
import { installDragRegions } from "../../../bridge";

/**
 * The transparent strip across the top of the window by which it is moved; a
 * double click maximises or restores it. The window has no title bar of its
 * own, so this is the only place to grab it.
 */
export function DragStrip() {
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => installDragRegions(strip.current!), []);
  return (
    <div
      ref={strip}
      data-drag-region
      data-testid="drag-strip"
      className="fixed inset-x-0 top-0 z-50 h-12 bg-transparent select-none"
    />
  );
}
