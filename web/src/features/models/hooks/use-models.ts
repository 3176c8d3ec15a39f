// The OpenRouter model list, and the default and available models derived
// from it and from which providers have a stored API key.
import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { FALLBACK_MODEL, OPENAI_MODELS, openRouterModelsQuery, type ModelEntry } from "../api/model-lists";

/** Which providers have a key: the API-key store's configured providers. */
export interface ConfiguredProviders {
  hasOpenAI: boolean;
  hasOpenRouter: boolean;
  /** Either key is still being read for the first time. */
  isLoading: boolean;
}

export interface OpenRouterList {
  /** Undefined until the list has loaded (or when its fetch failed). */
  models: readonly ModelEntry[] | undefined;
  isLoading: boolean;
}

/** The fetched list; read whenever a part that uses it is shown, whether or not a key is stored. */
export function useOpenRouterModels() {
  const query = useQuery(openRouterModelsQuery());
  return { models: query.data, isLoading: query.isPending, error: query.error };
}

export function pickDefaultModel(providers: ConfiguredProviders, list: OpenRouterList) {
  let defaultModel = FALLBACK_MODEL;
  if (!providers.hasOpenAI && providers.hasOpenRouter && list.models && list.models.length > 0) {
    defaultModel = list.models[0]!;
  }
  return { defaultModel, isLoading: providers.isLoading || (providers.hasOpenRouter && list.isLoading) };
}

export function listAvailableModels(providers: ConfiguredProviders, list: OpenRouterList) {
  const models: ModelEntry[] = [];
  if (providers.hasOpenAI) models.push(...OPENAI_MODELS);
  if (providers.hasOpenRouter && list.models) models.push(...list.models);
  return { models, isLoading: providers.isLoading || list.isLoading };
}

export function useDefaultModel(providers: ConfiguredProviders) {
  const { models, isLoading } = useOpenRouterModels();
  return pickDefaultModel(providers, { models, isLoading });
}

/** Same list object while its inputs stay the same, so callers can follow changes by identity. */
export function useAvailableModels(providers: ConfiguredProviders) {
  const { models, isLoading } = useOpenRouterModels();
  const { hasOpenAI, hasOpenRouter, isLoading: keysLoading } = providers;
  return useMemo(
    () => listAvailableModels({ hasOpenAI, hasOpenRouter, isLoading: keysLoading }, { models, isLoading }),
    [hasOpenAI, hasOpenRouter, keysLoading, models, isLoading],
  );
}
