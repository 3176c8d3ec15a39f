// Test fixtures: runs written straight into the fake native database.
import type { Database } from "sql.js";

export interface SeedRun {
  id: string;
  created_at: number;
  prompt_name?: string;
  provider?: string;
  model?: string;
  tokens_input?: number;
  tokens_output?: number;
  tokens_total?: number;
  duration_ms?: number;
}

export function seedRuns(db: Database, runs: SeedRun[]): void {
  for (const r of runs) {
    db.run(
      `INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model,
         tokens_total, tokens_input, tokens_output, duration_ms, created_at)
       VALUES ($id, NULL, $name, 'template', 'input', 'result', $provider, $model, $total, $in, $out, $ms, $at)`,
      {
        $id: r.id,
        $name: r.prompt_name ?? "Prompt",
        $provider: r.provider ?? "openai",
        $model: r.model ?? "gpt-5",
        $total: r.tokens_total ?? (r.tokens_input ?? 0) + (r.tokens_output ?? 0),
        $in: r.tokens_input ?? 0,
        $out: r.tokens_output ?? 0,
        $ms: r.duration_ms ?? 0,
        $at: r.created_at,
      },
    );
  }
}

/** `count` runs one second apart, newest last; ids sort like their times. */
export function seedRunSeries(db: Database, count: number, start = Date.UTC(2025, 0, 1)): SeedRun[] {
  const runs = Array.from({ length: count }, (_, i) => ({
    id: `run-${String(i).padStart(3, "0")}`,
    created_at: start + i * 1000,
  }));
  seedRuns(db, runs);
  return runs;
}
