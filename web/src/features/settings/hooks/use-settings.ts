import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { queryKeys } from "../../../data/query-keys";
import { DEFAULT_SETTINGS, settingsStore, type SettingKey, type Settings } from "../api/settings-store";

export const settingsQuery = () =>
  queryOptions({ queryKey: queryKeys.settings(), queryFn: () => settingsStore.getSettings() });

export interface SettingChange<K extends SettingKey = SettingKey> {
  key: K;
  value: Settings[K];
}

/**
 * The six settings, the defaults until the first read has answered. A
 * successful update patches the cached settings with the one key; the file is
 * not read again for it.
 */
export function useSettings() {
  const queryClient = useQueryClient();
  const query = useQuery(settingsQuery());
  const update = useMutation({
    mutationFn: ({ key, value }: SettingChange) => settingsStore.updateSetting(key, value),
    onSuccess: (_, { key, value }) => {
      queryClient.setQueryData<Settings>(queryKeys.settings(), (old) => ({ ...(old ?? DEFAULT_SETTINGS), [key]: value }));
    },
  });

  const { mutate, mutateAsync } = update;
  const updateSetting = useCallback(
    <K extends SettingKey>(key: K, value: Settings[K]) => mutate({ key, value }),
    [mutate],
  );
  const updateSettingAsync = useCallback(
    <K extends SettingKey>(key: K, value: Settings[K]) => mutateAsync({ key, value }),
    [mutateAsync],
  );

  return {
    settings: query.data ?? DEFAULT_SETTINGS,
    /** True while the first read runs. */
    isLoading: query.isPending,
    error: query.error,
    updateSetting,
    updateSettingAsync,
    isUpdating: update.isPending,
    updateError: update.error,
  };
}
