import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { createDatabaseHandle } from "../../../data/database";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { seedRunSeries, seedRuns, type SeedRun } from "../run-fixtures";
import {
  createPromptRunsRepository,
  EMPTY_AGGREGATE_STATS,
  type PromptRunsRepository,
  type RunCursor,
} from "./prompt-runs-repository";

// Local (Europe/Berlin) times, as the user saw them.
const local = (y: number, m: number, d: number, h = 12, min = 0, s = 0, ms = 0) =>
  new Date(y, m - 1, d, h, min, s, ms).getTime();
const NOW = local(2025, 1, 10, 12);

let native: FakeNative;
let repo: PromptRunsRepository;
let consoleError: MockInstance<typeof console.error>;

beforeEach(async () => {
  native = await installFakeNative();
  repo = createPromptRunsRepository(createDatabaseHandle());
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  native.uninstall();
});

const NEW_RUN = {
  promptId: null,
  promptName: "Quick Prompt",
  promptText: "",
  inputText: "some text",
  resultText: "Some text.",
  provider: "openai",
  model: "gpt-5-mini",
  tokens: { total: 30, input: 10, output: 20 },
  durationMs: 1234,
};

describe("createRun", () => {
  it.each([
    ["without the optional fields", {}, { ttftMs: null, planType: null, licenseRef: null }],
    ["with them", { ttftMs: 250, planType: "hosted" }, { ttftMs: 250, planType: "hosted", licenseRef: null }],
  ])("stores the 16 columns and answers the record %s", async (_, extra, optional) => {
    const run = await repo.createRun({ ...NEW_RUN, ...extra });
    expect(run).toEqual({ ...NEW_RUN, ...optional, id: run.id, createdAt: NOW });
    expect(run.id).toMatch(/^[0-9a-f-]{36}$/);
    const [table] = native.db.exec("SELECT * FROM prompt_runs");
    expect(Object.fromEntries(table!.columns.map((c, i) => [c, table!.values[0]![i]]))).toEqual({
      id: run.id,
      prompt_id: null,
      prompt_name: "Quick Prompt",
      prompt_text: "",
      input_text: "some text",
      result_text: "Some text.",
      provider: "openai",
      model: "gpt-5-mini",
      tokens_total: 30,
      tokens_input: 10,
      tokens_output: 20,
      duration_ms: 1234,
      created_at: NOW,
      ttft_ms: optional.ttftMs,
      plan_type: optional.planType,
      license_ref: null,
    });
    await expect(repo.getAllRuns()).resolves.toEqual([run]);
  });

  it("passes a database error on", async () => {
    native.fail("plugin:sql|execute", "database is locked");
    await expect(repo.createRun(NEW_RUN)).rejects.toBe("database is locked");
  });
});

describe("getPaginatedRuns", () => {
  async function pageThrough(limit: number) {
    const pages = [];
    let cursor: RunCursor | null = null;
    do {
      const page = await repo.getPaginatedRuns(cursor, limit);
      pages.push(page);
      cursor = page.nextCursor;
    } while (cursor && pages.length < 100);
    return pages;
  }

  it("pages 61 runs as 30, 30 and 1, newest first, counting all 61 on every page", async () => {
    const runs = seedRunSeries(native.db, 61);
    const pages = await pageThrough(30);
    expect(pages.map((p) => [p.runs.length, p.hasMore, p.totalCount])).toEqual([
      [30, true, 61],
      [30, true, 61],
      [1, false, 61],
    ]);
    expect(pages[0]!.nextCursor).toEqual({ createdAt: runs[31]!.created_at, id: "run-031" });
    expect(pages[2]!.nextCursor).toBeNull();
    expect(pages.flatMap((p) => p.runs.map((r) => r.id))).toEqual(runs.map((r) => r.id).reverse());
  });

  it.each([
    ["exactly one page", 30, 30, [[30, false]]],
    ["the default page size of 20", 21, undefined, [[20, true], [1, false]]],
    ["an empty table", 0, 30, [[0, false]]],
  ])("ends at %s", async (_, count, limit, shape) => {
    seedRunSeries(native.db, count);
    const pages: unknown[] = [];
    let cursor: RunCursor | null = null;
    do {
      const page = await repo.getPaginatedRuns(cursor, limit);
      pages.push([page.runs.length, page.hasMore]);
      cursor = page.nextCursor;
    } while (cursor);
    expect(pages).toEqual(shape);
  });

  // Runs of one millisecond on both sides of a page boundary: a cursor of the
  // time alone would skip the ones not yet shown.
  it.each([
    ["two runs of one millisecond split by the boundary", [1000, 2000, 2000, 3000], 2],
    ["five runs of one millisecond", [5000, 5000, 5000, 5000, 5000], 2],
    ["a whole page of one millisecond and one more", [7, 7, 7, 7], 3],
  ])("lists every run once: %s", async (_, times, limit) => {
    const runs: SeedRun[] = times.map((created_at, i) => ({ id: `r${i}`, created_at }));
    seedRuns(native.db, runs);
    const listed = (await pageThrough(limit)).flatMap((p) => p.runs);
    expect(listed.map((r) => r.id).sort()).toEqual(runs.map((r) => r.id).sort());
    const times2 = listed.map((r) => r.createdAt);
    expect(times2).toEqual([...times2].sort((a, b) => b - a));
  });

  it("answers an empty page when either read fails", async () => {
    seedRunSeries(native.db, 3);
    native.fail("plugin:sql|select", "database is locked");
    await expect(repo.getPaginatedRuns(null, 2)).resolves.toEqual({
      runs: [],
      nextCursor: null,
      hasMore: false,
      totalCount: 0,
    });
    expect(consoleError).toHaveBeenCalledWith("Failed to get paginated prompt runs:", "database is locked");
  });
});

describe("queries over a period", () => {
  const JAN_1 = local(2025, 1, 1, 9);
  const JAN_2 = local(2025, 1, 2, 9);
  const JAN_3 = local(2025, 1, 3, 9);
  beforeEach(() =>
    seedRuns(native.db, [
      { id: "a", created_at: JAN_1, prompt_name: "Fix", tokens_input: 10, tokens_output: 20, duration_ms: 1000 },
      // Another prompt of the same name counts under that name; the stored total is summed as it is.
      { id: "b", created_at: JAN_2, prompt_name: "Fix", tokens_input: 5, tokens_output: 5, tokens_total: 12, duration_ms: 2000 },
      { id: "c", created_at: JAN_3, prompt_name: "Sum", model: "openai/gpt-5", provider: "openrouter",
        tokens_input: 1, tokens_output: 1, duration_ms: 3001 },
      { id: "d", created_at: JAN_3 + 1, prompt_name: "Fix", duration_ms: 0 },
      // Later than now: not counted until its time has come.
      { id: "future", created_at: NOW + 60_000, prompt_name: "Later", model: "gpt-5" },
    ]),
  );

  // runs, tokens in, out, total, duration, average duration
  const stats = (...n: [number, number, number, number, number, number]) => ({
    totalRuns: n[0],
    totalTokensInput: n[1],
    totalTokensOutput: n[2],
    totalTokens: n[3],
    totalDurationMs: n[4],
    averageDurationMs: n[5],
  });
  const fix = (count: number) => ({ name: "Fix", count });
  const sum = { name: "Sum", count: 1 };
  const gpt5 = (count: number) => ({ model: "gpt-5", provider: "openai", count });
  const routed = { model: "openai/gpt-5", provider: "openrouter", count: 1 };

  it.each([
    ["all time", undefined, stats(4, 16, 26, 44, 6001, 1500.25), [fix(3), sum], [gpt5(3), routed]],
    [
      "bounds on two runs, both ends included",
      { startDate: JAN_2, endDate: JAN_3 },
      stats(2, 6, 6, 14, 5001, 2500.5),
      [fix(1), sum],
      [gpt5(1), routed],
    ],
    ["an empty period", { startDate: 0, endDate: JAN_1 - 1 }, EMPTY_AGGREGATE_STATS, [], []],
    ["a start only, up to now", { startDate: JAN_3 + 1 }, stats(1, 0, 0, 0, 0, 0), [fix(1)], [gpt5(1)]],
  ])("%s", async (_, period, aggregate, top, models) => {
    expect(await repo.getAggregateStats(period)).toEqual(aggregate);
    const sortTies = <T extends { count: number }>(list: T[]) =>
      [...list].sort((x, y) => y.count - x.count || JSON.stringify(x).localeCompare(JSON.stringify(y)));
    expect(sortTies(await repo.getTopPrompts(period))).toEqual(top);
    expect(sortTies(await repo.getModelBreakdown(period))).toEqual(models);
    const inPeriod = await repo.getRunsByPeriod(period);
    expect(inPeriod.reduce((sum, r) => sum + r.tokens.total, 0)).toBe(aggregate.totalTokens);
    expect(inPeriod.map((r) => r.createdAt)).toEqual([...inPeriod.map((r) => r.createdAt)].sort((x, y) => y - x));
  });

  it("limits the top prompts, most used first", async () => {
    expect(await repo.getTopPrompts(undefined, 1)).toEqual([{ name: "Fix", count: 3 }]);
    expect(native.callsOf("plugin:sql|select").at(-1)!.args!.values).toEqual([0, NOW, 1]);
  });

  it("answers every run of the period with every field, newest first", async () => {
    const runs = await repo.getRunsByPeriod({ startDate: JAN_3 });
    expect(runs.map((r) => r.id)).toEqual(["d", "c"]);
    expect(runs[1]).toEqual({
      id: "c",
      promptId: null,
      promptName: "Sum",
      promptText: "template",
      inputText: "input",
      resultText: "result",
      provider: "openrouter",
      model: "openai/gpt-5",
      tokens: { total: 2, input: 1, output: 1 },
      durationMs: 3001,
      ttftMs: null,
      planType: null,
      licenseRef: null,
      createdAt: JAN_3,
    });
  });
});

describe("getDailyRunCounts", () => {
  it("groups by the local calendar day, not the UTC one, across the DST change", async () => {
    seedRuns(native.db, [
      { id: "winter-late", created_at: local(2024, 3, 5, 23, 30) }, // 22:30 UTC
      { id: "winter-early", created_at: local(2024, 3, 6, 0, 30) }, // 23:30 UTC of the 5th
      { id: "summer-last-ms", created_at: local(2024, 7, 1, 23, 59, 59, 999) },
      { id: "summer-midnight", created_at: local(2024, 7, 2, 0, 0) }, // 22:00 UTC of the 1st
      { id: "summer-midnight-2", created_at: local(2024, 7, 2, 0, 0, 0, 1) },
    ]);
    expect(await repo.getDailyRunCounts()).toEqual([
      { date: "2024-03-05", count: 1 },
      { date: "2024-03-06", count: 1 },
      { date: "2024-07-01", count: 1 },
      { date: "2024-07-02", count: 2 },
    ]);
  });

  it("counts only the days of the period", async () => {
    seedRuns(native.db, [
      { id: "a", created_at: local(2025, 1, 1, 23, 30) },
      { id: "b", created_at: local(2025, 1, 2, 0, 30) },
      { id: "c", created_at: local(2025, 1, 2, 18) },
    ]);
    expect(await repo.getDailyRunCounts({ startDate: local(2025, 1, 2, 0, 0) })).toEqual([{ date: "2025-01-02", count: 2 }]);
  });
});

describe("deletions", () => {
  it("deleteRun removes one run and clearAllRuns every run, both answering true", async () => {
    seedRunSeries(native.db, 3);
    await expect(repo.deleteRun("run-001")).resolves.toBe(true);
    expect((await repo.getAllRuns()).map((r) => r.id)).toEqual(["run-002", "run-000"]);
    await expect(repo.clearAllRuns()).resolves.toBe(true);
    expect(await repo.getAllRuns()).toEqual([]);
  });
});

describe("failing reads", () => {
  it.each([
    ["getAllRuns", () => repo.getAllRuns(), [], "Failed to get prompt runs:"],
    ["deleteRun", () => repo.deleteRun("x"), false, "Failed to delete prompt run:"],
    ["clearAllRuns", () => repo.clearAllRuns(), false, "Failed to clear all prompt runs:"],
    ["getAggregateStats", () => repo.getAggregateStats(), EMPTY_AGGREGATE_STATS, "Failed to get aggregate stats:"],
    ["getRunsByPeriod", () => repo.getRunsByPeriod({}), [], "Failed to get runs by period:"],
    ["getTopPrompts", () => repo.getTopPrompts(), [], "Failed to get top prompts:"],
    ["getModelBreakdown", () => repo.getModelBreakdown(), [], "Failed to get model breakdown:"],
    ["getDailyRunCounts", () => repo.getDailyRunCounts(), [], "Failed to get daily run counts:"],
  ] as const)("%s logs and answers its neutral value", async (_, call, neutral, text) => {
    native.fail("plugin:sql|select", "database is locked");
    native.fail("plugin:sql|execute", "database is locked");
    await expect(call()).resolves.toEqual(neutral);
    expect(consoleError).toHaveBeenCalledWith(text, "database is locked");
  });
});
