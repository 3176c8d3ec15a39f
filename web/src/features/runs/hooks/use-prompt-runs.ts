import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../../data/query-keys";
import { promptRunsRepository, type NewPromptRun, type PromptRun } from "../api/prompt-runs-repository";

export const promptRunsQuery = () =>
  queryOptions({ queryKey: queryKeys.promptRuns(), queryFn: () => promptRunsRepository.getAllRuns() });

/**
 * Records a run. A recorded run goes first in the cached run list when this
 * page has one, and the statistics are marked stale. It reads nothing itself:
 * the prompt window records runs but never shows the list, and reading every
 * run on each load of that window would only cost time and memory.
 */
export function useCreateRun() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (input: NewPromptRun) => promptRunsRepository.createRun(input),
    onSuccess: async (run) => {
      // A read that ran meanwhile may hold it already.
      queryClient.setQueryData<PromptRun[]>(
        queryKeys.promptRuns(),
        (old) => old && [run, ...old.filter((r) => r.id !== run.id)],
      );
      await queryClient.invalidateQueries({ queryKey: queryKeys.statistics.all() });
    },
    onError: (error) => console.error("Error creating prompt run:", error),
  });
}

/** Every recorded run, newest first (empty while reading), and `createRun`. */
export function usePromptRuns() {
  const query = useQuery(promptRunsQuery());
  const createRun = useCreateRun();
  return {
    runs: query.data ?? [],
    isLoading: query.isPending,
    error: query.error,
    createRun,
  };
}
