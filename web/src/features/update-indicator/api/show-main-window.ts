import { invoke } from "../../../bridge";

/** Brings the main window to the front, where an update can be installed. */
export function showMainWindow(): Promise<void> {
  return invoke("show_main_window");
}
