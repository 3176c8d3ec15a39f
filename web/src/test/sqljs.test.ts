import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { columnsOf, createDatabase, readMigrations, SCHEMA_SOURCE, type Database } from "./sqljs";

describe("migration texts", () => {
  it("are the eight literals of schema.cpp, byte for byte, in version order", () => {
    const migrations = readMigrations();
    expect(migrations.map((m) => [m.version, m.description])).toEqual([
      [1, "create_prompts_table"],
      [2, "add_diff_mode_to_prompts"],
      [3, "add_diff_algorithm_to_prompts"],
      [4, "create_prompt_runs_table"],
      [5, "add_minimal_mode_to_prompts"],
      [6, "add_routing_preferences_to_prompts"],
      [7, "add_tracking_columns_to_prompt_runs"],
      [8, "add_generation_params_to_prompts"],
    ]);
    // The ledger keeps a digest of each text, so layout counts: nothing trimmed.
    const source = readFileSync(SCHEMA_SOURCE, "utf8");
    for (const { sql } of migrations) expect(source).toContain(`R"sql(${sql})sql"`);
    expect(migrations[0]!.sql.startsWith("\n                CREATE TABLE prompts (\n")).toBe(true);
    expect(migrations[0]!.sql.endsWith(");\n            ")).toBe(true);
    expect(migrations[1]!.sql).toBe("ALTER TABLE prompts ADD COLUMN diff_mode TEXT NOT NULL DEFAULT 'inline';");
  });

  it.each([
    ["one missing", (s: string) => s.replace(/\{8, "add_generation_params_to_prompts"[\s\S]*?\)sql"\},/, "")],
    ["a version given twice", (s: string) => s.replace('{7, "add_tracking', '{6, "add_tracking')],
  ])("refuse a source with %s", (_, damage) => {
    const source = readFileSync(SCHEMA_SOURCE, "utf8");
    expect(damage(source)).not.toBe(source);
    expect(() => readMigrations(damage(source))).toThrow(/expected migrations 1 to 8/);
  });

  it("are sorted by version whatever the order in the file", () => {
    const source = readFileSync(SCHEMA_SOURCE, "utf8");
    const entries = [...source.matchAll(/\{\d+, "[^"]*", R"sql\([\s\S]*?\)sql"\}/g)].map(([e]) => e);
    const shuffled = [...entries].reverse().join(",\n");
    expect(readMigrations(shuffled).map((m) => m.version)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });
});

describe("the test database", () => {
  let db: Database;
  beforeAll(async () => {
    db = await createDatabase();
  });
  afterAll(() => db.close());

  it("has the 19 prompt columns and the 16 run columns in table order", () => {
    expect(columnsOf(db, "prompts")).toEqual([
      "id", "name", "prompt", "order", "shortcut", "provider", "model", "show_diff", "use_selected_text",
      "created_at", "updated_at", "diff_mode", "diff_algorithm", "minimal_mode", "routing_sort",
      "pinned_provider", "temperature", "top_p", "max_tokens",
    ]);
    expect(columnsOf(db, "prompt_runs")).toEqual([
      "id", "prompt_id", "prompt_name", "prompt_text", "input_text", "result_text", "provider", "model",
      "tokens_total", "tokens_input", "tokens_output", "duration_ms", "created_at", "ttft_ms", "plan_type",
      "license_ref",
    ]);
  });

  it("fills the column defaults of the migrations", () => {
    db.run("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('p', 'n', 't', 1, 1)");
    const [row] = db.exec(
      `SELECT "order", provider, model, show_diff, use_selected_text, diff_mode, diff_algorithm, minimal_mode,
              routing_sort, pinned_provider, temperature FROM prompts WHERE id = 'p'`,
    );
    expect(row!.values[0]).toEqual([0, "openai", "gpt-5-nano", 0, 1, "inline", "word", 0, "default", null, null]);
  });

  // The daily counts use date(..., 'localtime'): the zone must be the one the
  // tests are written for, in winter (UTC+1) and in summer (UTC+2).
  it.each([
    ["winter", Date.UTC(2024, 2, 5, 23, 30), "2024-03-06", "2024-03-05"],
    ["summer", Date.UTC(2024, 6, 1, 22, 30), "2024-07-02", "2024-07-01"],
  ])("groups by the local date of Europe/Berlin in %s", (_, createdAt, local, utc) => {
    const [row] = db.exec(
      "SELECT date($t / 1000, 'unixepoch', 'localtime'), date($t / 1000, 'unixepoch')",
      { $t: createdAt },
    );
    expect(row!.values[0]).toEqual([local, utc]);
    const day = new Date(createdAt);
    expect([day.getFullYear(), day.getMonth() + 1, day.getDate()].join("-")).toBe(local.replace(/-0/g, "-"));
  });
});
