import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../../data/query-keys";
import { overlayFields, sortPrompts, type Prompt, type PromptInput } from "../api/prompt-record";
import { promptsRepository } from "../api/prompts-repository";

export const promptsQuery = () =>
  queryOptions({ queryKey: queryKeys.prompts.all(), queryFn: () => promptsRepository.getAllPrompts() });

export interface PromptUpdate {
  id: string;
  updates: PromptInput;
}

/**
 * The page's prompt list (empty while the first read runs), sorted by
 * `order` then `createdAt`, and the four changes. Updates and deletions show
 * in the list at once and are undone when the write fails; every change ends
 * by reading the list again.
 */
export function usePrompts() {
  const queryClient = useQueryClient();
  const query = useQuery(promptsQuery());
  const listKey = queryKeys.prompts.all();

  const createPrompt = useMutation({
    mutationFn: (input: PromptInput) => promptsRepository.createPrompt(input),
    onSuccess: (created) => {
      // A read that ran meanwhile may hold it already.
      queryClient.setQueryData<Prompt[]>(
        listKey,
        (old) => old && sortPrompts([...old.filter((p) => p.id !== created.id), created]),
      );
    },
    onError: (error) => console.error("Error creating prompt:", error),
    // Also after a failure: a refused shortcut fails the creation after the
    // row was written, and the list must show that row.
    onSettled: () => queryClient.invalidateQueries({ queryKey: listKey, exact: true }),
  });

  const updatePrompt = useMutation({
    mutationFn: ({ id, updates }: PromptUpdate) => promptsRepository.updatePrompt(id, updates),
    onMutate: async ({ id, updates }) => {
      const detailKey = queryKeys.prompts.detail(id);
      await Promise.all([
        queryClient.cancelQueries({ queryKey: listKey, exact: true }),
        queryClient.cancelQueries({ queryKey: detailKey, exact: true }),
      ]);
      const previousList = queryClient.getQueryData<Prompt[]>(listKey);
      const previousPrompt = queryClient.getQueryData<Prompt | null>(detailKey);
      const cached = previousList?.find((p) => p.id === id);
      if (previousList && cached) {
        const changed: Prompt = { ...overlayFields(cached, updates), updatedAt: Date.now() };
        queryClient.setQueryData<Prompt[]>(listKey, sortPrompts(previousList.map((p) => (p.id === id ? changed : p))));
        queryClient.setQueryData<Prompt | null>(detailKey, changed);
      }
      return { previousList, previousPrompt };
    },
    onError: (_error, { id }, context) => {
      if (!context) return;
      const detailKey = queryKeys.prompts.detail(id);
      if (context.previousList !== undefined) queryClient.setQueryData(listKey, context.previousList);
      // setQueryData ignores undefined; an entry that did not exist before goes.
      if (context.previousPrompt !== undefined) queryClient.setQueryData(detailKey, context.previousPrompt);
      else queryClient.removeQueries({ queryKey: detailKey, exact: true });
    },
    onSuccess: (stored, { id }) => {
      if (!stored) return;
      queryClient.setQueryData<Prompt[]>(
        listKey,
        (old) => old && sortPrompts(old.map((p) => (p.id === id ? stored : p))),
      );
      queryClient.setQueryData<Prompt | null>(queryKeys.prompts.detail(id), stored);
    },
    onSettled: (_data, _error, { id }) =>
      Promise.all([
        queryClient.invalidateQueries({ queryKey: listKey, exact: true }),
        queryClient.invalidateQueries({ queryKey: queryKeys.prompts.detail(id), exact: true }),
      ]),
  });

  const deletePrompt = useMutation({
    mutationFn: (id: string) => promptsRepository.deletePrompt(id),
    onMutate: async (id) => {
      await queryClient.cancelQueries({ queryKey: listKey, exact: true });
      const previousList = queryClient.getQueryData<Prompt[]>(listKey);
      if (previousList) queryClient.setQueryData<Prompt[]>(listKey, previousList.filter((p) => p.id !== id));
      return { previousList };
    },
    onError: (_error, _id, context) => {
      if (context?.previousList !== undefined) queryClient.setQueryData(listKey, context.previousList);
    },
    onSettled: () => queryClient.invalidateQueries({ queryKey: listKey, exact: true }),
  });

  const reorderPrompts = useMutation({
    mutationFn: (ids: readonly string[]) => promptsRepository.reorderPrompts(ids),
    onSuccess: async (list) => {
      queryClient.setQueryData<Prompt[]>(listKey, sortPrompts(list));
      await queryClient.invalidateQueries({ queryKey: listKey, exact: true });
    },
  });

  return {
    prompts: query.data ?? [],
    /** True while the first read runs. */
    isLoading: query.isPending,
    error: query.error,
    refetch: query.refetch,
    createPrompt,
    updatePrompt,
    deletePrompt,
    reorderPrompts,
  };
}
