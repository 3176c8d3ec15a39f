import {
  infiniteQueryOptions,
  useInfiniteQuery,
  useMutation,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import { useCallback, useMemo } from "react";
import { queryKeys } from "../../../data/query-keys";
import { promptRunsRepository, type RunCursor } from "../api/prompt-runs-repository";

export const RUNS_PAGE_SIZE = 30;

export const pagedRunsQuery = () =>
  infiniteQueryOptions({
    queryKey: queryKeys.promptRunsInfinite(),
    queryFn: ({ pageParam }) => promptRunsRepository.getPaginatedRuns(pageParam, RUNS_PAGE_SIZE),
    initialPageParam: null as RunCursor | null,
    getNextPageParam: (last) => last.nextCursor ?? undefined,
  });

/**
 * Drops the cached pages, so the next use starts again at the first page.
 * Does nothing while there are none.
 */
export function discardPagedRuns(queryClient: QueryClient): void {
  queryClient.removeQueries({ queryKey: queryKeys.promptRunsInfinite(), exact: true });
}

/**
 * The history's runs, newest first, in pages of 30. Deleting a run reads the
 * loaded pages again; clearing resets the pages and the statistics to their
 * empty state. The repository never rejects either change (it answers false
 * and logs), so both count as done either way.
 */
export function usePagedRuns() {
  const queryClient = useQueryClient();
  const query = useInfiniteQuery(pagedRunsQuery());

  const deleteRun = useMutation({
    mutationFn: (id: string) => promptRunsRepository.deleteRun(id),
    onSettled: () =>
      Promise.all([
        queryClient.invalidateQueries({ queryKey: queryKeys.promptRunsInfinite(), exact: true }),
        queryClient.invalidateQueries({ queryKey: queryKeys.statistics.all() }),
      ]),
  });

  const clearAllRuns = useMutation({
    mutationFn: () => promptRunsRepository.clearAllRuns(),
    onSettled: () =>
      Promise.all([
        queryClient.resetQueries({ queryKey: queryKeys.promptRunsInfinite(), exact: true }),
        queryClient.resetQueries({ queryKey: queryKeys.statistics.all() }),
      ]),
  });

  const discardPages = useCallback(() => discardPagedRuns(queryClient), [queryClient]);
  const runs = useMemo(() => query.data?.pages.flatMap((page) => page.runs) ?? [], [query.data]);

  return {
    runs,
    totalCount: query.data?.pages[0]?.totalCount ?? 0,
    /** True until the first page has arrived. */
    isLoading: query.isPending,
    error: query.error,
    hasNextPage: query.hasNextPage,
    isFetchingNextPage: query.isFetchingNextPage,
    fetchNextPage: query.fetchNextPage,
    deleteRun,
    clearAllRuns,
    discardPages,
  };
}
