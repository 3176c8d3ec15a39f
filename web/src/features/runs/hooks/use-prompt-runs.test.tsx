import { useQuery } from "@tanstack/react-query";
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { queryKeys } from "../../../data/query-keys";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderPageHook } from "../../../test/render";
import { seedRunSeries } from "../run-fixtures";
import { useCreateRun, usePromptRuns } from "./use-prompt-runs";

let native: FakeNative;
let consoleError: MockInstance<typeof console.error>;
beforeEach(async () => {
  native = await installFakeNative();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  seedRunSeries(native.db, 3);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  native.uninstall();
});

const RUN = {
  promptId: "p1",
  promptName: "Fix",
  promptText: "Fix: {{input}}",
  inputText: "teh",
  resultText: "the",
  provider: "openai",
  model: "gpt-5-nano",
  tokens: { total: 3, input: 2, output: 1 },
  durationMs: 700,
  ttftMs: 120,
};

const wholeListReads = () =>
  native.callsOf("plugin:sql|select").filter((c) => String(c.args?.query).startsWith("SELECT * FROM prompt_runs ORDER")).length;

// A hook under test beside a statistics figure that counts its reads.
function withStatistics<T>(hook: () => T) {
  let statisticsReads = 0;
  const rendered = renderPageHook(() => {
    useQuery({ queryKey: queryKeys.statistics.checklistAggregate(), queryFn: () => ++statisticsReads });
    return hook();
  });
  return { ...rendered, statisticsReads: () => statisticsReads };
}

describe("useCreateRun", () => {
  it("records a run and marks the statistics stale without ever reading the run list", async () => {
    const { result, statisticsReads } = withStatistics(() => useCreateRun());
    await waitFor(() => expect(statisticsReads()).toBe(1));
    await act(() => result.current.mutateAsync(RUN));
    expect(statisticsReads()).toBe(2);
    expect(native.db.exec("SELECT COUNT(*) FROM prompt_runs")[0]!.values[0]![0]).toBe(4);
    expect(wholeListReads()).toBe(0);
  });

  it("logs a failed recording and passes it on", async () => {
    const { result, statisticsReads } = withStatistics(() => useCreateRun());
    await waitFor(() => expect(statisticsReads()).toBe(1));
    native.fail("plugin:sql|execute", "database is locked");
    await act(() => expect(result.current.mutateAsync(RUN)).rejects.toBe("database is locked"));
    expect(consoleError).toHaveBeenCalledWith("Error creating prompt run:", "database is locked");
    expect(statisticsReads()).toBe(1);
  });
});

it("usePromptRuns lists every run newest first and puts a recorded run first without reading again", async () => {
  const { result } = renderPageHook(() => usePromptRuns());
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(result.current.runs.map((r) => r.id)).toEqual(["run-002", "run-001", "run-000"]);

  let id = "";
  await act(async () => {
    id = (await result.current.createRun.mutateAsync(RUN)).id;
  });
  await waitFor(() => expect(result.current.runs).toHaveLength(4));
  expect(result.current.runs[0]).toMatchObject({ id, promptName: "Fix", ttftMs: 120, planType: null });
  expect(wholeListReads()).toBe(1);
});
