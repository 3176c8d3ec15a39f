// The page's handle on brevano.db through the native SQL service. The service
// keeps its own connection pool; the page only needs the database name that
// "plugin:sql|load" answers, so one load per page is enough, and every caller
// that arrives while it runs waits for that same load.
import { invoke } from "../bridge";

export const DATABASE_URL = "sqlite:brevano.db";

/**
 * What a statement parameter may be. Booleans are left out on purpose: the
 * repositories store flags as 1 and 0 and must convert them themselves.
 */
export type SqlValue = string | number | null;

export interface ExecuteResult {
  rowsAffected: number;
  /** The row id of an INSERT; 0 for any other statement. */
  lastInsertId: number;
}

export interface Database {
  /** The name the service answered at load; every statement goes to it. */
  readonly name: string;
  /** Rows as objects keyed by column name; `$1`, `$2`, ... take `values` in order. */
  select<Row>(query: string, values?: SqlValue[]): Promise<Row[]>;
  execute(query: string, values?: SqlValue[]): Promise<ExecuteResult>;
}

/** Resolves with the page's database, loading it on first use. */
export type DatabaseHandle = () => Promise<Database>;

function connection(name: string): Database {
  return {
    name,
    // The service refuses a query whose $N has no value, so `values` is always sent.
    select: (query, values = []) => invoke("plugin:sql|select", { db: name, query, values }),
    async execute(query, values = []) {
      const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", {
        db: name,
        query,
        values,
      });
      return { rowsAffected, lastInsertId };
    },
  };
}

/**
 * A handle that loads `url` on its first use and keeps it. A failed load is
 * logged and passed on; the next use tries again.
 */
export function createDatabaseHandle(url: string = DATABASE_URL): DatabaseHandle {
  let database: Database | undefined;
  let loading: Promise<Database> | undefined;

  return () => {
    if (database) return Promise.resolve(database);
    if (!loading) {
      loading = invoke<string>("plugin:sql|load", { db: url }).then(
        (name) => {
          database = connection(name);
          loading = undefined;
          return database;
        },
        (error: unknown) => {
          loading = undefined;
          console.error("Failed to load database:", error);
          throw error;
        },
      );
    }
    return loading;
  };
}

/** This page's database. */
export const getDatabase: DatabaseHandle = createDatabaseHandle();
