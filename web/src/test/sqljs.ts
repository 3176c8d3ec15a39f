// An in-memory database with the application's real schema, for page tests.
// The migration texts are read out of ../src/schema.cpp at test time, so the
// tests always run against the exact SQL the native side applies.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import initSqlJs, { type Database, type SqlJsStatic } from "sql.js";

export type { Database } from "sql.js";

export interface Migration {
  version: number;
  description: string;
  sql: string;
}

// Resolved by hand: Vite would turn `new URL(path, import.meta.url)` into an asset URL.
export const SCHEMA_SOURCE = resolve(dirname(fileURLToPath(import.meta.url)), "../../../src/schema.cpp");
export const MIGRATION_COUNT = 8;

// One `{version, "description", R"sql(...)sql"}` entry of schema_migrations().
const ENTRY = /\{\s*(\d+)\s*,\s*"([^"]*)"\s*,\s*R"sql\(([\s\S]*?)\)sql"\s*\}/g;

/** The migration texts of schema.cpp, in version order; throws unless there are exactly eight, numbered 1 to 8. */
export function readMigrations(source: string = readFileSync(SCHEMA_SOURCE, "utf8")): Migration[] {
  const migrations = [...source.matchAll(ENTRY)].map(([, version, description, sql]) => ({
    version: Number(version),
    description: description!,
    sql: sql!,
  }));
  migrations.sort((a, b) => a.version - b.version);
  const versions = migrations.map((m) => m.version).join(",");
  if (migrations.length !== MIGRATION_COUNT || versions !== "1,2,3,4,5,6,7,8") {
    throw new Error(`expected migrations 1 to ${MIGRATION_COUNT} in ${SCHEMA_SOURCE}, found [${versions}]`);
  }
  return migrations;
}

let sqlModule: Promise<SqlJsStatic> | undefined;

function loadSqlJs(): Promise<SqlJsStatic> {
  if (!sqlModule) {
    const wasm = createRequire(import.meta.url).resolve("sql.js/dist/sql-wasm.wasm");
    sqlModule = initSqlJs({ locateFile: () => wasm });
  }
  return sqlModule;
}

/** A fresh in-memory database with every migration applied in version order. */
export async function createDatabase(migrations: Migration[] = readMigrations()): Promise<Database> {
  const SQL = await loadSqlJs();
  const db = new SQL.Database();
  for (const migration of migrations) {
    try {
      db.exec(migration.sql);
    } catch (e) {
      db.close();
      throw new Error(`migration ${migration.version} (${migration.description}) failed: ${String(e)}`);
    }
  }
  return db;
}

/** Column names of a table, in table order. */
export function columnsOf(db: Database, table: string): string[] {
  const [result] = db.exec(`SELECT name FROM pragma_table_info('${table.replace(/'/g, "''")}') ORDER BY cid`);
  return result ? result.values.map(([name]) => String(name)) : [];
}
