import type { ModelEntry } from "../../models/api/model-lists";
import type { ChipBarProps, InputMode } from "../types";
import { ModelSearch } from "./model-search";
import { PromptSearch } from "./prompt-search";

/**
 * The open search of a bar; choosing hands the choice on and returns to
 * normal mode, and so does Esc or the close button (`chosen` false).
 */
export function SearchPanel({
  mode,
  bar,
  onDone,
}: {
  mode: Exclude<InputMode, "normal">;
  bar: ChipBarProps;
  onDone(chosen: boolean): void;
}) {
  if (mode === "prompt-search") {
    return (
      <PromptSearch
        prompts={bar.prompts}
        selectedPromptId={bar.selectedPromptId}
        onChoose={(id) => {
          bar.onSelectPrompt(id);
          onDone(true);
        }}
        onClose={() => onDone(false)}
      />
    );
  }
  return (
    <ModelSearch
      currentModel={bar.currentModel}
      onChoose={(model: ModelEntry) => {
        bar.onSelectModel(model);
        onDone(true);
      }}
      onClose={() => onDone(false)}
    />
  );
}
