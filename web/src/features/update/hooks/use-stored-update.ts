import { queryOptions, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { queryKeys } from "../../../data/query-keys";
import { followWhileMounted } from "../../../data/store-file";
import { updateStateStore, type UpdateInfo } from "../api/update-state-store";

export const storedUpdateQuery = () =>
  queryOptions({ queryKey: queryKeys.updateState(), queryFn: () => updateStateStore.getAvailableUpdate() });

/**
 * The update stored in update-state.json (null while reading and when there is
 * none), following every change of it while mounted: the native checker's
 * writes and any page's deletion reach it at once.
 */
export function useStoredUpdate() {
  const queryClient = useQueryClient();
  const query = useQuery(storedUpdateQuery());

  useEffect(
    () =>
      followWhileMounted(
        () =>
          updateStateStore.onUpdate((update) =>
            queryClient.setQueryData<UpdateInfo | null>(queryKeys.updateState(), update),
          ),
        "Failed to listen for update state changes:",
      ),
    [queryClient],
  );

  return { update: query.data ?? null, isLoading: query.isPending, error: query.error };
}
