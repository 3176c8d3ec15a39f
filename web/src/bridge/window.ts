import { invoke } from "./ipc";

export function hideWindow(): Promise<void> {
  return invoke("plugin:window|hide");
}

/** Size in logical (scale-independent) pixels. */
export function setWindowSize(width: number, height: number): Promise<void> {
  return invoke("plugin:window|set_size", { value: { Logical: { width, height } } });
}

export function startDragging(): Promise<void> {
  return invoke("plugin:window|start_dragging");
}

export function toggleMaximize(): Promise<void> {
  return invoke("plugin:window|internal_toggle_maximize");
}
