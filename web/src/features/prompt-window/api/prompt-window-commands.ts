// The native commands the prompt window's page calls besides the LLM ones.
import { hideWindow, invoke, writeText } from "../../../bridge";

/** What an opening hands to the page (prompt shortcut, global shortcut, tray). */
export interface OpenPromptPayload {
  prompt_id: string;
  /** "clipboard" (run at once) or "manual" (show the input view). */
  source: string;
  content?: string | null;
  /** "selection" or "clipboard"; may be empty. */
  content_source?: string | null;
  minimal_mode?: boolean | null;
}

export const takePendingPrompt = () => invoke<OpenPromptPayload | null>("take_pending_prompt");
export const restorePreviousFocus = () => invoke<void>("restore_previous_focus");
export const simulatePasteCommand = () => invoke<void>("simulate_paste_command");
export const hideMinimalIndicator = () => invoke<void>("hide_minimal_indicator");
export const showMinimalIndicatorError = () => invoke<void>("show_minimal_indicator_error");
export const writeClipboardText = (text: string) => writeText(text);
export const hideOwnWindow = () => hideWindow();
