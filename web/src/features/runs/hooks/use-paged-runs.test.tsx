import { useQuery } from "@tanstack/react-query";
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { queryKeys } from "../../../data/query-keys";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { createTestQueryClient, renderPageHook } from "../../../test/render";
import { seedRunSeries, seedRuns } from "../run-fixtures";
import { discardPagedRuns, usePagedRuns } from "./use-paged-runs";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  native.uninstall();
});

const pageReads = () => native.callsOf("plugin:sql|select").filter((c) => /LIMIT/.test(String(c.args?.query))).length;

// The paged list beside a statistics figure that counts its reads, as the
// statistics page or the checklist would hold one.
function renderHistory(client = createTestQueryClient()) {
  let statisticsReads = 0;
  const rendered = renderPageHook(
    () => {
      const history = usePagedRuns();
      useQuery({ queryKey: queryKeys.statistics.period("all"), queryFn: () => ++statisticsReads });
      return history;
    },
    { client },
  );
  return { ...rendered, statisticsReads: () => statisticsReads };
}

async function loadAllPages(result: { current: ReturnType<typeof usePagedRuns> }) {
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  while (result.current.hasNextPage) {
    await act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.isFetchingNextPage).toBe(false));
  }
}

it("loads 61 runs as pages of 30, 30 and 1, with the total from the first page on", async () => {
  const runs = seedRunSeries(native.db, 61);
  const { result } = renderHistory();
  expect(result.current).toMatchObject({ runs: [], totalCount: 0, isLoading: true });
  await waitFor(() => expect(result.current.isLoading).toBe(false));

  const seen: Array<[number, number, boolean]> = [];
  for (;;) {
    seen.push([result.current.runs.length, result.current.totalCount, result.current.hasNextPage]);
    if (!result.current.hasNextPage) break;
    await act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.runs.length).toBeGreaterThan(seen.at(-1)![0]));
  }
  expect(seen).toEqual([
    [30, 61, true],
    [60, 61, true],
    [61, 61, false],
  ]);
  expect(result.current.runs.map((r) => r.id)).toEqual(runs.map((r) => r.id).reverse());
});

it("lists both runs of one millisecond that fall on either side of a page boundary", async () => {
  const runs = seedRunSeries(native.db, 31);
  // The 30th and 31st newest share a millisecond.
  native.db.run("UPDATE prompt_runs SET created_at = $t WHERE id = 'run-000'", { $t: runs[1]!.created_at });
  const { result } = renderHistory();
  await loadAllPages(result);
  expect(new Set(result.current.runs.map((r) => r.id)).size).toBe(31);
});

describe("deleteRun", () => {
  it.each([
    // 60 left: the second page read again is the last.
    ["a deleted run", null, 60, 2],
    // The repository answers false and logs; the change still counts as done.
    ["a deletion the database refused", "database is locked", 61, 3],
  ])("reads the loaded pages and the statistics again after %s", async (_, failure, listed, pagesRead) => {
    seedRunSeries(native.db, 61);
    const { result, statisticsReads } = renderHistory();
    await loadAllPages(result);
    const reads = statisticsReads();
    const pagesBefore = pageReads();
    if (failure) native.fail("plugin:sql|execute", failure);

    await act(() => result.current.deleteRun.mutateAsync("run-045"));
    expect(result.current.deleteRun.error).toBeNull();
    await waitFor(() => expect(result.current.runs).toHaveLength(listed));
    expect(pageReads() - pagesBefore).toBe(pagesRead);
    expect(statisticsReads()).toBe(reads + 1);
  });
});

it("clearAllRuns resets the pages and every statistics entry, then reads them again", async () => {
  seedRunSeries(native.db, 40);
  const client = createTestQueryClient();
  // A figure nobody shows right now: it goes back to having no data.
  client.setQueryData(queryKeys.statistics.checklistAggregate(), { totalRuns: 40 });
  const { result, statisticsReads } = renderHistory(client);
  await loadAllPages(result);
  const reads = statisticsReads();

  native.delay("plugin:sql|select", 200);
  act(() => result.current.clearAllRuns.mutate());
  // Back to the first-load state while the first page is read again.
  await waitFor(() => expect(result.current.isLoading).toBe(true));
  expect(result.current.runs).toEqual([]);
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(result.current).toMatchObject({ runs: [], totalCount: 0, hasNextPage: false });
  expect(client.getQueryData(queryKeys.statistics.checklistAggregate())).toBeUndefined();
  expect(statisticsReads()).toBe(reads + 1);
});

describe("discarding the pages", () => {
  it("makes the next visit start again at the first page", async () => {
    seedRunSeries(native.db, 61);
    const client = createTestQueryClient();
    const first = renderHistory(client);
    await loadAllPages(first.result);
    const discard = first.result.current.discardPages;
    first.unmount();
    discard();

    const before = pageReads();
    const second = renderHistory(client);
    await waitFor(() => expect(second.result.current.isLoading).toBe(false));
    expect(second.result.current.runs).toHaveLength(30);
    expect(pageReads() - before).toBe(1);
  });

  it("does nothing before there are pages", () => {
    const client = createTestQueryClient();
    expect(() => discardPagedRuns(client)).not.toThrow();
    expect(client.getQueryCache().getAll()).toEqual([]);
  });
});

it("shows an unreadable first page as an empty history", async () => {
  seedRuns(native.db, [{ id: "a", created_at: 1 }]);
  native.fail("plugin:sql|select", "database is locked");
  const { result } = renderHistory();
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(result.current).toMatchObject({ runs: [], totalCount: 0, hasNextPage: false, error: null });
});
