import { queryOptions, useMutation, useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../../data/query-keys";
import { API_KEY_PROVIDERS, deleteApiKey, getApiKey, saveApiKey, type ProviderId } from "../api/api-key-store";

export const apiKeyQuery = (provider: ProviderId) =>
  queryOptions({ queryKey: queryKeys.apiKey(provider), queryFn: () => getApiKey(provider) });

/**
 * One provider's stored key: null while reading, when there is none and when
 * the read failed. Saving and deleting change the cached key only once the
 * keyring has done it; a failure leaves it as it was and reaches the caller.
 */
export function useApiKey(provider: ProviderId) {
  const queryClient = useQueryClient();
  const query = useQuery(apiKeyQuery(provider));

  const save = useMutation({
    mutationFn: (apiKey: string) => saveApiKey(provider, apiKey),
    onSuccess: (_, apiKey) => queryClient.setQueryData<string | null>(queryKeys.apiKey(provider), apiKey),
  });

  const remove = useMutation({
    mutationFn: () => deleteApiKey(provider),
    onSuccess: () => queryClient.setQueryData<string | null>(queryKeys.apiKey(provider), null),
  });

  return {
    apiKey: query.data ?? null,
    isLoading: query.isPending,
    error: query.error,
    saveApiKey: save.mutate,
    saveApiKeyAsync: save.mutateAsync,
    isSavingApiKey: save.isPending,
    deleteApiKey: remove.mutate,
    deleteApiKeyAsync: remove.mutateAsync,
    isDeletingApiKey: remove.isPending,
  };
}

export interface ConfiguredProviders {
  hasOpenAI: boolean;
  hasOpenRouter: boolean;
  hasAnyApiKey: boolean;
  /** True while either key is being read for the first time. */
  isLoading: boolean;
  /** The providers with a non-empty key, "openai" before "openrouter". */
  configuredProviders: ProviderId[];
}

// Module-level, so the cache keeps one result object while the keys stay the same.
function combineProviders(results: ReadonlyArray<{ data?: string | null; isPending: boolean }>): ConfiguredProviders {
  const configuredProviders = API_KEY_PROVIDERS.filter((_, i) => Boolean(results[i]?.data));
  return {
    hasOpenAI: configuredProviders.includes("openai"),
    hasOpenRouter: configuredProviders.includes("openrouter"),
    hasAnyApiKey: configuredProviders.length > 0,
    isLoading: results.some((r) => r.isPending),
    configuredProviders,
  };
}

/** Which providers have a key, from the same cache as useApiKey. */
export function useConfiguredProviders(): ConfiguredProviders {
  return useQueries({ queries: API_KEY_PROVIDERS.map((provider) => apiKeyQuery(provider)), combine: combineProviders });
}
