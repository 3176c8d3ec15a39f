import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { queryKeys } from "../../../data/query-keys";
import { followWhileMounted } from "../../../data/store-file";
import { DEFAULT_LOADING_COLOR, loadingColorStore, type LoadingColorConfig } from "../api/loading-color-store";

export const loadingColorQuery = () =>
  queryOptions({ queryKey: queryKeys.loadingColor(), queryFn: () => loadingColorStore.getConfig() });

/**
 * The loading colour, the default while the first read runs. For as long as
 * the hook is mounted every change of the stored value, made in any page or
 * natively, goes straight into the cache.
 */
export function useLoadingColor() {
  const queryClient = useQueryClient();
  const query = useQuery(loadingColorQuery());

  useEffect(
    () =>
      followWhileMounted(
        () =>
          loadingColorStore.onConfigChange((config) =>
            queryClient.setQueryData<LoadingColorConfig>(queryKeys.loadingColor(), config),
          ),
        "Failed to listen for loading colour changes:",
      ),
    [queryClient],
  );

  const save = useMutation({
    mutationFn: (config: LoadingColorConfig) => loadingColorStore.setConfig(config),
    onSuccess: (_, config) => queryClient.setQueryData<LoadingColorConfig>(queryKeys.loadingColor(), config),
  });

  return {
    config: query.data ?? DEFAULT_LOADING_COLOR,
    isLoading: query.isPending,
    error: query.error,
    setConfig: save.mutate,
    setConfigAsync: save.mutateAsync,
    isSaving: save.isPending,
    saveError: save.error,
  };
}
