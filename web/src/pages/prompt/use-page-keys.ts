// The keys the prompt window's page listens to on the whole window. The
// input controls stop the keys they handle themselves (Esc in a field or a
// search, Enter in the follow-up field), so these only see the rest.
import { useEffect, useRef, type RefObject } from "react";
import { cyclePromptSelection } from "../../features/prompt-input";
import type { PromptWindowController } from "../../features/prompt-window/hooks/use-prompt-window";

const isTextField = (el: Element | null) =>
  el instanceof HTMLTextAreaElement ||
  (el instanceof HTMLInputElement && !["button", "checkbox", "radio"].includes(el.type)) ||
  (el instanceof HTMLElement && el.isContentEditable);

/** Ctrl+0 selects no prompt, Ctrl+1…9 the prompt at that position. Answers whether the key was one of them. */
function selectByDigit(controller: PromptWindowController, event: KeyboardEvent): boolean {
  if (!/^[0-9]$/.test(event.key)) return false;
  event.preventDefault();
  const position = Number(event.key);
  if (position === 0) controller.selectPrompt(null);
  else {
    const prompt = controller.prompts[position - 1];
    if (prompt) controller.selectPrompt(prompt.id);
  }
  return true;
}

function cycleForward(controller: PromptWindowController, event: KeyboardEvent) {
  event.preventDefault();
  if (controller.prompts.length === 0) return;
  controller.selectPrompt(cyclePromptSelection(controller.prompts, controller.state.selectedPromptId, 1));
}

export function handlePageKey(
  controller: PromptWindowController,
  event: KeyboardEvent,
  refs: { followUp: RefObject<HTMLTextAreaElement | null> },
): void {
  const mod = event.ctrlKey || event.metaKey;
  const { view, state } = controller;

  if (view === "input") {
    if (event.key === "Escape") {
      event.preventDefault();
      void controller.escapeToPrevious();
    } else if (mod && event.key === "Enter") {
      event.preventDefault();
      controller.submitManual();
    } else if (event.shiftKey && event.key === "Tab") {
      cycleForward(controller, event);
    } else if (mod && !event.shiftKey) {
      selectByDigit(controller, event);
    }
    return;
  }
  if (view !== "result" && view !== "waiting") return;

  if (state.editing) {
    if (mod && event.key === "Enter") {
      event.preventDefault();
      controller.edit.save();
    } else if (event.key === "Escape") {
      event.preventDefault();
      controller.edit.cancel();
    }
    return;
  }
  if (isTextField(document.activeElement)) return;

  const hasText = controller.displayText !== "";
  const key = event.key.toLowerCase();
  if (event.key === "Escape") {
    event.preventDefault();
    void controller.escapeToPrevious();
  } else if (key === "r" && !mod && hasText) {
    event.preventDefault();
    controller.regenerate();
  } else if (key === "e" && !mod && !event.shiftKey && hasText && !controller.llm.isLoading && !controller.llm.isGenerating) {
    event.preventDefault();
    controller.edit.enter();
  } else if (key === "f" && !mod && !event.shiftKey && hasText) {
    event.preventDefault();
    refs.followUp.current?.focus();
  } else if (event.shiftKey && event.key === "Tab") {
    cycleForward(controller, event);
  } else if (mod && selectByDigit(controller, event)) {
    // handled
  } else if (event.key === "Enter" && !mod && hasText) {
    event.preventDefault();
    if (event.shiftKey) void controller.pasteResult();
    else void controller.copyResult();
  }
}

export function usePageKeys(controller: PromptWindowController, refs: { followUp: RefObject<HTMLTextAreaElement | null> }) {
  const latest = useRef(controller);
  latest.current = controller;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      handlePageKey(latest.current, event, refs);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [refs]);
}
