// Test fixtures for the input view and follow-up bar: prompts, a host page
// that owns the state the way the page controller does, and the layout
// calls jsdom lacks but the command menu makes.
import { vi } from "vitest";
import { FALLBACK_MODEL, type ModelEntry } from "../models/api/model-lists";
import { PROMPT_DEFAULTS, type Prompt } from "../prompts/api/prompt-record";
import type { ChipBarProps } from "./types";

export const makePrompt = (id: string, name: string, order: number): Prompt => ({
  ...PROMPT_DEFAULTS,
  id,
  name,
  order,
  createdAt: 1000 + order,
  updatedAt: 1000 + order,
});

// Names without the letters of "none" in order, so that search matches only the no-prompt item.
export const PROMPTS: readonly Prompt[] = [
  makePrompt("p-fix", "Fix grammar", 0),
  makePrompt("p-sum", "Summarize", 1),
  makePrompt("p-tr", "Translate", 2),
];

/** cmdk measures its list and scrolls the highlighted item into view. */
export function stubLayoutApis() {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  if (!Element.prototype.scrollIntoView) {
    Element.prototype.scrollIntoView = function scrollIntoView() {};
  }
}

/** The chip-bar callbacks as spies, with props as the page would start them. */
export function chipBarSpies(overrides: Partial<ChipBarProps> = {}): ChipBarProps {
  return {
    prompts: PROMPTS,
    selectedPromptId: null,
    onSelectPrompt: vi.fn(),
    currentModel: FALLBACK_MODEL as ModelEntry,
    onSelectModel: vi.fn(),
    hostedRoute: false,
    onToggleRoute: vi.fn(),
    onPanelMinimum: vi.fn(),
    onTriggerResize: vi.fn(),
    ...overrides,
  };
}

/** Records the keydown events that reach the window, as the page's own key handler would see them. */
export function windowKeys() {
  const seen: string[] = [];
  const listener = (event: KeyboardEvent) => seen.push(event.key);
  window.addEventListener("keydown", listener);
  return { seen, stop: () => window.removeEventListener("keydown", listener) };
}
