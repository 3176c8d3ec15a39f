import { Command } from "cmdk";
import { LoaderCircle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useConfiguredProviders } from "../../api-keys/hooks/use-api-key";
import { OPENAI_MODELS, type ModelEntry } from "../../models/api/model-lists";
import { useOpenRouterModels } from "../../models/hooks/use-models";
import { ProviderLogo } from "./provider-logo";
import { SearchItem, SearchMenu, SearchNote } from "./search-menu";

const valueOf = (model: ModelEntry) => `${model.provider}:${model.name}`;

function GroupHeading({ provider, name, loading, count }: { provider: string; name: string; loading?: boolean; count?: number }) {
  return (
    <span className="flex items-center gap-1.5 px-2 pt-2 pb-1 text-[11px] font-medium text-muted-foreground">
      <ProviderLogo provider={provider} className="size-3.5" />
      <span>{name}</span>
      {loading ? (
        <LoaderCircle data-loading className="size-3 animate-spin" aria-hidden />
      ) : count !== undefined ? (
        <span data-count>({count})</span>
      ) : null}
    </span>
  );
}

export function ModelSearch({
  currentModel,
  onChoose,
  onClose,
}: {
  currentModel: ModelEntry | null;
  onChoose(model: ModelEntry): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const keys = useConfiguredProviders();
  const openRouter = useOpenRouterModels();

  if (!keys.isLoading && !keys.hasAnyApiKey) {
    return <SearchNote onClose={onClose}>{t("modelSelector.addApiKeyToSeeModels")}</SearchNote>;
  }

  const groups: Array<{ provider: "openai" | "openrouter"; name: string; models: readonly ModelEntry[] }> = [];
  if (keys.hasOpenAI) groups.push({ provider: "openai", name: "OpenAI", models: OPENAI_MODELS });
  if (keys.hasOpenRouter) groups.push({ provider: "openrouter", name: "OpenRouter", models: openRouter.models ?? [] });
  const current = currentModel ? valueOf(currentModel) : null;

  return (
    <SearchMenu
      label={t("modelSelector.searchModels")}
      placeholder={t("modelSelector.searchModels")}
      emptyText={t("modelSelector.noModelFound")}
      values={groups.flatMap((g) => g.models.map(valueOf))}
      current={current}
      onClose={onClose}
      loading={keys.isLoading || (keys.hasOpenRouter && !keys.hasOpenAI && openRouter.isLoading)}
    >
      {(matches) =>
        groups.map((group) => {
          const shown = group.models.filter((model) => matches([model.label, model.name]));
          if (shown.length === 0 && group.models.length > 0) return null;
          return (
            <Command.Group
              key={group.provider}
              value={group.provider}
              heading={
                <GroupHeading
                  provider={group.provider}
                  name={group.name}
                  loading={group.provider === "openrouter" && openRouter.isLoading}
                  count={group.provider === "openrouter" && openRouter.models ? openRouter.models.length : undefined}
                />
              }
            >
              {shown.map((model) => (
                <SearchItem
                  key={valueOf(model)}
                  value={valueOf(model)}
                  checked={valueOf(model) === current}
                  onSelect={() => onChoose(model)}
                >
                  <span className="truncate">{model.label}</span>
                  <span className="truncate font-mono text-[11px] text-muted-foreground">{model.name}</span>
                </SearchItem>
              ))}
            </Command.Group>
          );
        })
      }
    </SearchMenu>
  );
}
