// Test fixtures for the prompt library: rows written straight into the fake
// native database, the rows read back, and the calls the page made in order.
import type { Database } from "sql.js";
import type { FakeNative } from "../../test/fake-native";

export interface SeedPrompt {
  id: string;
  name?: string;
  order: number;
  shortcut?: string | null;
  use_selected_text?: number;
  minimal_mode?: number;
  created_at?: number;
  updated_at?: number;
}

/** Inserts prompts as an earlier session left them; times default to 1000 + index. */
export function seedPrompts(db: Database, prompts: SeedPrompt[]): void {
  prompts.forEach((p, i) => {
    db.run(
      `INSERT INTO prompts (id, name, prompt, "order", shortcut, use_selected_text, minimal_mode, created_at,
         updated_at)
       VALUES ($id, $name, 'template', $order, $shortcut, $sel, $min, $created, $updated)`,
      {
        $id: p.id,
        $name: p.name ?? p.id.toUpperCase(),
        $order: p.order,
        $shortcut: p.shortcut ?? null,
        $sel: p.use_selected_text ?? 1,
        $min: p.minimal_mode ?? 0,
        $created: p.created_at ?? 1000 + i,
        $updated: p.updated_at ?? 1000 + i,
      },
    );
  });
}

/** Chosen columns of the prompt rows (all, or those matching `where`), by id. */
export function promptRows(
  db: Database,
  columns = 'id, "order", shortcut, updated_at',
  where = "1",
): Array<Record<string, unknown>> {
  const [result] = db.exec(`SELECT ${columns} FROM prompts WHERE ${where} ORDER BY id`);
  if (!result) return [];
  return result.values.map((values) => Object.fromEntries(result.columns.map((c, i) => [c, values[i]])));
}

/**
 * The page's calls since `from`: statements as their verb (SELECT, INSERT,
 * UPDATE, DELETE), other commands by name. Loads and event calls are left out.
 */
export function callTrace(native: FakeNative, from = 0): string[] {
  return native.calls
    .slice(from)
    .filter((c) => c.cmd !== "plugin:sql|load" && !c.cmd.startsWith("plugin:event|"))
    .map((c) =>
      c.cmd === "plugin:sql|select" || c.cmd === "plugin:sql|execute"
        ? String(c.args?.query).trim().split(/\s+/)[0]!.toUpperCase()
        : c.cmd,
    );
}

export const argsOf = (native: FakeNative, cmd: string) => native.callsOf(cmd).map((c) => c.args);
