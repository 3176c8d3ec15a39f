import type { ModelEntry } from "../models/api/model-lists";
import type { Prompt } from "../prompts/api/prompt-record";

/** What the chip row and its two searches need from the page controller. */
export interface ChipBarProps {
  /** In list order. */
  prompts: readonly Prompt[];
  selectedPromptId: string | null;
  onSelectPrompt(id: string | null): void;
  /** The selected model, else the default model. */
  currentModel: ModelEntry | null;
  onSelectModel(model: ModelEntry): void;
  /** True on the hosted route; the model chip and model search exist only on the own-key route. */
  hostedRoute: boolean;
  onToggleRoute(): void;
  /** Window height: the panel minimum is 280 while a search is open and 0 after it closes. */
  onPanelMinimum(value: number): void;
  /** Asks the window height to follow the content again (after a text change). */
  onTriggerResize(): void;
}

export type InputMode = "normal" | "model-search" | "prompt-search";

/** The window's panel minimum while a search is open. */
export const SEARCH_PANEL_MINIMUM = 280;
