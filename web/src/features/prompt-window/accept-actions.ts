// What happens when the user accepts a result, and when a minimal-mode run
// finishes. Each native step is awaited before the next, because the order
// is what makes the paste land in the right application: the clipboard must
// hold the text before the focus goes back, and the focus must be back
// before the paste keystroke is posted.

export interface AcceptSteps {
  writeClipboard(text: string): Promise<void>;
  restoreFocus(): Promise<void>;
  simulatePaste(): Promise<void>;
  resetAndHide(): Promise<void>;
  log(message: string): void;
}

export interface AcceptText {
  text: string;
  source: "edited" | "diff" | "raw";
}

const lengthLog = (choice: AcceptText, rawVerb: string) =>
  choice.source === "edited"
    ? `Using edited result, length=${choice.text.length}`
    : choice.source === "diff"
      ? `Using diff-adjusted text, length=${choice.text.length}`
      : `${rawVerb} raw result, length=${choice.text.length}`;

async function restoreFocusLogged(steps: AcceptSteps): Promise<void> {
  try {
    await steps.restoreFocus();
    steps.log("Focus restored to previous window");
  } catch (error) {
    steps.log(`Failed to restore focus: ${String(error)}`);
    console.error("Failed to restore previous focus:", error);
  }
}

/** Copy and close. `choice` is null when there is nothing to copy. A failed clipboard write stops here with the window open. */
export async function copyAndClose(steps: AcceptSteps, choice: AcceptText | null): Promise<void> {
  steps.log("=== handleCopyAndClose called ===");
  if (choice === null) {
    steps.log("No text to copy, aborting");
    return;
  }
  steps.log(lengthLog(choice, "Copying"));
  await steps.writeClipboard(choice.text);
  steps.log("Text copied to clipboard");
  await restoreFocusLogged(steps);
  await steps.resetAndHide();
  steps.log("Window hidden");
}

/** Paste and close: as copy and close, plus the paste keystroke before the window hides. */
export async function pasteAndClose(steps: AcceptSteps, choice: AcceptText | null): Promise<void> {
  steps.log("=== handlePasteAndClose called ===");
  if (choice === null) {
    steps.log("No text to paste, aborting");
    return;
  }
  steps.log(lengthLog(choice, "Pasting"));
  await steps.writeClipboard(choice.text);
  steps.log("Text written to clipboard");
  await restoreFocusLogged(steps);
  try {
    await steps.simulatePaste();
    steps.log("Paste command simulated");
  } catch (error) {
    steps.log(`Failed to simulate paste: ${String(error)}`);
    console.error("Failed to simulate paste:", error);
  }
  await steps.resetAndHide();
  steps.log("Window hidden after paste");
}

export interface MinimalSteps {
  writeClipboard(text: string): Promise<void>;
  hideIndicator(): Promise<void>;
  restoreFocus(): Promise<void>;
  sleep(ms: number): Promise<void>;
  simulatePaste(): Promise<void>;
  resetAndHide(): Promise<void>;
}

/** The paste of a finished minimal-mode run; the first failing step ends the sequence, the page is reset anyway. */
export async function minimalAutoPaste(steps: MinimalSteps, result: string): Promise<void> {
  try {
    await steps.writeClipboard(result);
    await steps.hideIndicator();
    await steps.restoreFocus();
    // Give the reactivated application a moment before the keystroke.
    await steps.sleep(50);
    await steps.simulatePaste();
  } catch (error) {
    console.error("Minimal mode auto-paste failed:", error);
  }
  await steps.resetAndHide();
}
