// Recorded runs of prompts in brevano.db: recording, the history pages and
// the statistics. Recording passes its error on; every read and both
// deletions catch their own failure, log it and answer a neutral value.
import { getDatabase, type DatabaseHandle, type SqlValue } from "../../../data/database";

export interface TokenCounts {
  total: number;
  input: number;
  output: number;
}

export interface PromptRun {
  id: string;
  /** Null for a run without a saved prompt. */
  promptId: string | null;
  promptName: string;
  promptText: string;
  inputText: string;
  resultText: string;
  provider: string;
  model: string;
  tokens: TokenCounts;
  durationMs: number;
  /** Milliseconds to the first streamed token. */
  ttftMs: number | null;
  /** "hosted" for a run of the hosted route. */
  planType: string | null;
  licenseRef: string | null;
  createdAt: number;
}

export type NewPromptRun = Omit<PromptRun, "id" | "createdAt" | "ttftMs" | "planType" | "licenseRef"> &
  Partial<Pick<PromptRun, "ttftMs" | "planType" | "licenseRef">>;

/**
 * Where the next page starts: the last run of the page before. Runs are
 * ordered by creation time and then id, so runs created in the same
 * millisecond are split between pages without losing any.
 */
export interface RunCursor {
  createdAt: number;
  id: string;
}

export interface RunsPage {
  /** Newest first. */
  runs: PromptRun[];
  /** Null when there are no older runs. */
  nextCursor: RunCursor | null;
  hasMore: boolean;
  /** Every run of the table, not only the ones paged so far. */
  totalCount: number;
}

/** Both ends inclusive, in ms; a missing start is 0 and a missing end the time of the call. */
export interface Period {
  startDate?: number;
  endDate?: number;
}

export interface AggregateStats {
  totalRuns: number;
  totalTokensInput: number;
  totalTokensOutput: number;
  totalTokens: number;
  totalDurationMs: number;
  averageDurationMs: number;
}

export interface PromptCount {
  name: string;
  count: number;
}

export interface ModelCount {
  model: string;
  provider: string;
  count: number;
}

export interface DailyCount {
  /** The local calendar day, as 2024-03-05. */
  date: string;
  count: number;
}

export interface PromptRunsRepository {
  createRun(input: NewPromptRun): Promise<PromptRun>;
  getAllRuns(): Promise<PromptRun[]>;
  getPaginatedRuns(cursor?: RunCursor | null, limit?: number): Promise<RunsPage>;
  deleteRun(id: string): Promise<boolean>;
  clearAllRuns(): Promise<boolean>;
  getAggregateStats(period?: Period): Promise<AggregateStats>;
  /** Every column of every run in the period, newest first. */
  getRunsByPeriod(period?: Period): Promise<PromptRun[]>;
  getTopPrompts(period?: Period, limit?: number): Promise<PromptCount[]>;
  getModelBreakdown(period?: Period): Promise<ModelCount[]>;
  getDailyRunCounts(period?: Period): Promise<DailyCount[]>;
}

export const EMPTY_AGGREGATE_STATS: Readonly<AggregateStats> = Object.freeze({
  totalRuns: 0,
  totalTokensInput: 0,
  totalTokensOutput: 0,
  totalTokens: 0,
  totalDurationMs: 0,
  averageDurationMs: 0,
});

interface RunRow {
  id: string;
  prompt_id: string | null;
  prompt_name: string;
  prompt_text: string;
  input_text: string;
  result_text: string;
  provider: string;
  model: string;
  tokens_total: number;
  tokens_input: number;
  tokens_output: number;
  duration_ms: number;
  ttft_ms: number | null;
  plan_type: string | null;
  license_ref: string | null;
  created_at: number;
}

function runFromRow(row: RunRow): PromptRun {
  return {
    id: row.id,
    promptId: row.prompt_id,
    promptName: row.prompt_name,
    promptText: row.prompt_text,
    inputText: row.input_text,
    resultText: row.result_text,
    provider: row.provider,
    model: row.model,
    tokens: { total: row.tokens_total, input: row.tokens_input, output: row.tokens_output },
    durationMs: row.duration_ms,
    ttftMs: row.ttft_ms ?? null,
    planType: row.plan_type ?? null,
    licenseRef: row.license_ref ?? null,
    createdAt: row.created_at,
  };
}

const INSERT = `INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider,
  model, tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, plan_type, license_ref, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)`;

// Newest first; the id breaks ties so that paging has a total order.
const NEWEST_FIRST = "ORDER BY created_at DESC, id DESC";

// The first condition is the index range on created_at; the second drops the
// runs of the cursor's millisecond that the page before already showed.
const PAGE_AFTER = `SELECT * FROM prompt_runs
WHERE created_at <= $1 AND (created_at < $1 OR id < $2)
${NEWEST_FIRST} LIMIT $3`;

const IN_PERIOD = "created_at >= $1 AND created_at <= $2";

function bounds(period: Period = {}): [number, number] {
  return [period.startDate ?? 0, period.endDate ?? Date.now()];
}

// Runs a read; a failure is logged with `failureText` and answers `fallback`.
async function soft<T>(failureText: string, fallback: () => T, read: () => Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (error) {
    console.error(failureText, error);
    return fallback();
  }
}

export function createPromptRunsRepository(database: DatabaseHandle = getDatabase): PromptRunsRepository {
  const select = async <Row>(query: string, values?: SqlValue[]) => (await database()).select<Row>(query, values);
  const execute = async (query: string, values?: SqlValue[]) => (await database()).execute(query, values);

  return {
    async createRun(input) {
      const db = await database();
      const id = crypto.randomUUID();
      const now = Date.now();
      const run: PromptRun = {
        id,
        promptId: input.promptId,
        promptName: input.promptName,
        promptText: input.promptText,
        inputText: input.inputText,
        resultText: input.resultText,
        provider: input.provider,
        model: input.model,
        tokens: { total: input.tokens.total, input: input.tokens.input, output: input.tokens.output },
        durationMs: input.durationMs,
        ttftMs: input.ttftMs ?? null,
        planType: input.planType ?? null,
        licenseRef: input.licenseRef ?? null,
        createdAt: now,
      };
      await db.execute(INSERT, [
        run.id,
        run.promptId,
        run.promptName,
        run.promptText,
        run.inputText,
        run.resultText,
        run.provider,
        run.model,
        run.tokens.total,
        run.tokens.input,
        run.tokens.output,
        run.durationMs,
        run.ttftMs,
        run.planType,
        run.licenseRef,
        run.createdAt,
      ]);
      return run;
    },

    getAllRuns: () =>
      soft("Failed to get prompt runs:", () => [], async () =>
        (await select<RunRow>(`SELECT * FROM prompt_runs ${NEWEST_FIRST}`)).map(runFromRow),
      ),

    getPaginatedRuns: (cursor = null, limit = 20) =>
      soft(
        "Failed to get paginated prompt runs:",
        (): RunsPage => ({ runs: [], nextCursor: null, hasMore: false, totalCount: 0 }),
        async () => {
          const [rows, [counted]] = await Promise.all([
            cursor
              ? select<RunRow>(PAGE_AFTER, [cursor.createdAt, cursor.id, limit + 1])
              : select<RunRow>(`SELECT * FROM prompt_runs ${NEWEST_FIRST} LIMIT $1`, [limit + 1]),
            select<{ count: number }>("SELECT COUNT(*) as count FROM prompt_runs"),
          ]);
          const hasMore = rows.length > limit;
          const runs = rows.slice(0, limit).map(runFromRow);
          const last = runs[runs.length - 1];
          return {
            runs,
            hasMore,
            nextCursor: hasMore && last ? { createdAt: last.createdAt, id: last.id } : null,
            totalCount: counted?.count ?? 0,
          };
        },
      ),

    deleteRun: (id) =>
      soft("Failed to delete prompt run:", () => false, async () => {
        await execute("DELETE FROM prompt_runs WHERE id = $1", [id]);
        return true;
      }),

    clearAllRuns: () =>
      soft("Failed to clear all prompt runs:", () => false, async () => {
        await execute("DELETE FROM prompt_runs");
        return true;
      }),

    getAggregateStats: (period) =>
      soft("Failed to get aggregate stats:", () => ({ ...EMPTY_AGGREGATE_STATS }), async () => {
        const [row] = await select<Record<string, number | null>>(
          `SELECT COUNT(*) as total_runs,
                  COALESCE(SUM(tokens_input), 0) as total_tokens_input,
                  COALESCE(SUM(tokens_output), 0) as total_tokens_output,
                  COALESCE(SUM(tokens_total), 0) as total_tokens,
                  COALESCE(SUM(duration_ms), 0) as total_duration_ms,
                  COALESCE(AVG(duration_ms), 0) as avg_duration_ms
           FROM prompt_runs WHERE ${IN_PERIOD}`,
          bounds(period),
        );
        return {
          totalRuns: row?.total_runs ?? 0,
          totalTokensInput: row?.total_tokens_input ?? 0,
          totalTokensOutput: row?.total_tokens_output ?? 0,
          totalTokens: row?.total_tokens ?? 0,
          totalDurationMs: row?.total_duration_ms ?? 0,
          averageDurationMs: row?.avg_duration_ms ?? 0,
        };
      }),

    // Every column, as the statistics page counts the words of input and
    // result; at 100,000 runs "all" is hundreds of MB of JSON (see the report).
    getRunsByPeriod: (period) =>
      soft("Failed to get runs by period:", () => [], async () =>
        (await select<RunRow>(`SELECT * FROM prompt_runs WHERE ${IN_PERIOD} ${NEWEST_FIRST}`, bounds(period))).map(
          runFromRow,
        ),
      ),

    getTopPrompts: (period, limit = 10) =>
      soft("Failed to get top prompts:", () => [], async () => {
        const rows = await select<{ prompt_name: string; run_count: number }>(
          `SELECT prompt_name, COUNT(*) as run_count FROM prompt_runs WHERE ${IN_PERIOD}
           GROUP BY prompt_name ORDER BY run_count DESC LIMIT $3`,
          [...bounds(period), limit],
        );
        return rows.map((r) => ({ name: r.prompt_name, count: r.run_count }));
      }),

    getModelBreakdown: (period) =>
      soft("Failed to get model breakdown:", () => [], async () => {
        const rows = await select<{ model: string; provider: string; run_count: number }>(
          `SELECT model, provider, COUNT(*) as run_count FROM prompt_runs WHERE ${IN_PERIOD}
           GROUP BY model, provider ORDER BY run_count DESC`,
          bounds(period),
        );
        return rows.map((r) => ({ model: r.model, provider: r.provider, count: r.run_count }));
      }),

    // SQLite converts with the zone of the process that runs the statement,
    // which is the native process, the same zone the pages see.
    getDailyRunCounts: (period) =>
      soft("Failed to get daily run counts:", () => [], async () => {
        const rows = await select<{ run_date: string; run_count: number }>(
          `SELECT date(created_at / 1000, 'unixepoch', 'localtime') as run_date, COUNT(*) as run_count
           FROM prompt_runs WHERE ${IN_PERIOD}
           GROUP BY run_date ORDER BY run_date ASC`,
          bounds(period),
        );
        return rows.map((r) => ({ date: r.run_date, count: r.run_count }));
      }),
  };
}

/** This page's prompt-runs repository. */
export const promptRunsRepository: PromptRunsRepository = createPromptRunsRepository();
