import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { listen } from "../../../bridge";
import { queryKeys } from "../../../data/query-keys";
import { followWhileMounted } from "../../../data/store-file";
import {
  DEFAULT_THEME,
  isTheme,
  THEME_CHANGED_EVENT,
  themeStore,
  type Theme,
  type ThemeChange,
} from "../api/theme-store";

export const themeQuery = () => queryOptions({ queryKey: queryKeys.theme(), queryFn: () => themeStore.getTheme() });

/**
 * The page's theme: "system" until the first read has answered (and when it
 * failed). A theme set in any page arrives through "theme-changed" or the
 * store's change event and becomes current without a new read.
 */
export function useTheme() {
  const queryClient = useQueryClient();
  const query = useQuery(themeQuery());

  useEffect(() => {
    const put = (theme: Theme) => queryClient.setQueryData<Theme>(queryKeys.theme(), theme);
    const stopEvent = followWhileMounted(
      () =>
        listen<Partial<ThemeChange> | null>(THEME_CHANGED_EVENT, ({ payload }) => {
          if (isTheme(payload?.theme)) put(payload.theme);
        }),
      "Failed to listen for theme changes:",
    );
    // Covers a page that missed the event, e.g. one whose listener was not in place yet.
    const stopStore = followWhileMounted(() => themeStore.onThemeChange(put), "Failed to listen for theme changes:");
    return () => {
      stopEvent();
      stopStore();
    };
  }, [queryClient]);

  const change = useMutation({
    mutationFn: (theme: Theme) => themeStore.setTheme(theme),
    onSuccess: (_, theme) => queryClient.setQueryData<Theme>(queryKeys.theme(), theme),
  });

  return {
    theme: query.data ?? DEFAULT_THEME,
    isLoading: query.isPending,
    isError: query.isError,
    error: query.error,
    /** Stores the theme and tells every page; rejects with the storing or saving error. */
    setTheme: change.mutateAsync,
    isSettingTheme: change.isPending,
    setThemeError: change.error,
  };
}
