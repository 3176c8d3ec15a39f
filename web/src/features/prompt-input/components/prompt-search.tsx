import { useTranslation } from "react-i18next";
import type { Prompt } from "../../prompts/api/prompt-record";
import { SearchItem, SearchMenu } from "./search-menu";

const NONE = "none";
const valueOf = (id: string) => `prompt:${id}`;

export function PromptSearch({
  prompts,
  selectedPromptId,
  onChoose,
  onClose,
}: {
  prompts: readonly Prompt[];
  selectedPromptId: string | null;
  onChoose(id: string | null): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const noPrompt = t("promptSelector.noPrompt");
  const values = [NONE, ...prompts.map((p) => valueOf(p.id))];
  return (
    <SearchMenu
      label={t("promptSelector.searchPrompt")}
      placeholder={t("promptSelector.searchPrompt")}
      emptyText={t("promptSelector.noPromptFound")}
      values={values}
      current={selectedPromptId === null ? NONE : valueOf(selectedPromptId)}
      onClose={onClose}
    >
      {(matches) => (
        <>
          {matches([noPrompt, "none"]) && (
            <SearchItem value={NONE} checked={selectedPromptId === null} onSelect={() => onChoose(null)}>
              <em className="truncate text-muted-foreground">{noPrompt}</em>
            </SearchItem>
          )}
          {prompts
            .filter((prompt) => matches([prompt.name]))
            .map((prompt) => (
              <SearchItem
                key={prompt.id}
                value={valueOf(prompt.id)}
                checked={prompt.id === selectedPromptId}
                onSelect={() => onChoose(prompt.id)}
              >
                <span className="truncate">{prompt.name}</span>
              </SearchItem>
            ))}
        </>
      )}
    </SearchMenu>
  );
}
