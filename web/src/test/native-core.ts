// The native side of the page bridge, faked for tests: the store, SQL and
// keyring services with the same command names, arguments, answers and error
// texts as src/framework/store.cpp, sql.cpp and keyring.cpp, the event hub,
// and a recorder with failure and delay switches for every command.
//
// It knows nothing about where the page runs: vitest wires it to the fake
// bridge inside jsdom, the browser tests to a Playwright page. Both hand it
// each call and carry its deliveries back to the page.
import type { Database, SqlValue } from "sql.js";

export interface NativeCall {
  cmd: string;
  /** The token of the document that sent the call. */
  page?: string;
  args?: Record<string, unknown>;
  bytes?: number[];
  /** Which page (tab, view) sent it; one live document per sink. */
  sink?: unknown;
}

/** What a command answers: a result, or an error text; after `delay` ms. */
export interface NativeAnswer {
  result?: unknown;
  error?: string;
  delay?: number;
}

/** A fixed answer, or one computed per call; throwing a string fails the call with that text. */
export type AnswerSource = unknown | ((args: Record<string, unknown>, call: NativeCall) => unknown);

export interface NativeCoreOptions {
  db: Database;
  /** Hands one message text to the page behind `sink`, as native's delivery does. */
  deliver(sink: unknown, messageText: string): void;
  /** Stands in for the data directory in the paths of "store://change". */
  dataDir?: string;
}

export const DATABASE_NAME = "sqlite:brevano.db";
export const DEFAULT_DATA_DIR = "/fake-data/com.dornvale.brevano";
const STORE_CHANGE_EVENT = "store://change";

// ---- argument checks (the bridge's texts) ------------------------------------

type ArgKind = "string" | "u32" | "list" | "object" | "any";

function describe(value: unknown): string {
  if (value === null) return "unit value";
  if (typeof value === "boolean") return `boolean \`${value}\``;
  if (typeof value === "number") return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  if (typeof value === "string") return `string ${JSON.stringify(value)}`;
  if (Array.isArray(value)) return "sequence";
  return "map";
}

const EXPECTED: Record<ArgKind, string> = { string: "a string", u32: "u32", list: "a sequence", object: "a map", any: "any value" };

function fits(kind: ArgKind, value: unknown): boolean {
  switch (kind) {
    case "string":
      return typeof value === "string";
    case "u32":
      return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 0xffffffff;
    case "list":
      return Array.isArray(value);
    case "object":
      return typeof value === "object" && value !== null && !Array.isArray(value);
    case "any":
      return true;
  }
}

function arg<T>(call: NativeCall, key: string, kind: ArgKind, optional = false): T {
  const fail = (reason: string) => {
    throw `invalid args \`${key}\` for command \`${call.cmd}\`: ${reason}`;
  };
  const args = call.args ?? {};
  const value = args[key];
  if (value === undefined || (value === null && kind !== "any")) {
    if (optional) return undefined as T;
    if (value === undefined) fail(`command ${call.cmd} missing required key ${key}`);
    fail(`invalid type: ${describe(value)}, expected ${EXPECTED[kind]}`);
  }
  if (!fits(kind, value)) fail(`invalid type: ${describe(value)}, expected ${EXPECTED[kind]}`);
  return value as T;
}

// JSON in, JSON out: nothing the page or a test holds aliases native state.
const copy = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

// ---- stores ------------------------------------------------------------------

interface OpenStore {
  rid: number;
  name: string;
  contents: Map<string, unknown>;
}

function storeNameProblem(name: string): string | undefined {
  const bad = name === "" || name === "." || /[/\\\0]/.test(name) || name.includes("..");
  if (!bad) return undefined;
  return (
    `Invalid store path ${JSON.stringify(name)}: a store is named by a bare file name inside the data directory ` +
    `(no "/", "\\", ".." or NUL)`
  );
}

// The members of a JSON object text in the order written (JSON.parse would
// put integer-like keys first), or undefined when the text is not an object.
function parseObjectInOrder(text: string): Array<[string, unknown]> | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
  const object = parsed as Record<string, unknown>;
  const order: string[] = [];
  let depth = 0;
  let expectKey = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      let end = i + 1;
      while (text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
      if (depth === 1 && expectKey) {
        const key = JSON.parse(text.slice(i, end + 1)) as string;
        if (!order.includes(key)) order.push(key);
        expectKey = false;
      }
      i = end;
    } else if (c === "{" || c === "[") {
      depth++;
      expectKey = depth === 1;
    } else if (c === "}" || c === "]") {
      depth--;
    } else if (c === "," && depth === 1) {
      expectKey = true;
    }
  }
  return order.map((key) => [key, object[key]]);
}

// Two-space indentation, keys in store order, as the native service writes.
function storeFileText(contents: Map<string, unknown>): string {
  if (contents.size === 0) return "{}";
  const members = [...contents].map(
    ([key, value]) => `  ${JSON.stringify(key)}: ${JSON.stringify(value, null, 2).replace(/\n/g, "\n  ")}`,
  );
  return `{\n${members.join(",\n")}\n}`;
}

/**
 * The key-value store service. `disk` holds what explicit saves wrote (there
 * is no automatic save here, so a test sees exactly what a module saved).
 */
export class FakeStores {
  readonly #disk = new Map<string, string>();
  readonly #byName = new Map<string, OpenStore>();
  readonly #byRid = new Map<number, OpenStore>();
  #nextRid = 1;

  constructor(
    private readonly dataDir: string,
    private readonly announce: (payload: Record<string, unknown>) => void,
  ) {}

  /** Puts a file on the fake disk, as an earlier run would have left it (text is kept as is). */
  writeFile(name: string, contents: string | Record<string, unknown>): void {
    this.#disk.set(name, typeof contents === "string" ? contents : JSON.stringify(contents, null, 2));
  }

  /** The file text last saved, or undefined when the file does not exist. */
  fileText(name: string): string | undefined {
    return this.#disk.get(name);
  }

  /** The saved file as an object, or undefined when it does not exist. */
  saved(name: string): Record<string, unknown> | undefined {
    const text = this.#disk.get(name);
    return text === undefined ? undefined : (JSON.parse(text) as Record<string, unknown>);
  }

  /** The in-memory contents of an open store, or undefined when nothing opened it. */
  contents(name: string): Record<string, unknown> | undefined {
    const store = this.#byName.get(name);
    return store && Object.fromEntries(copy([...store.contents]));
  }

  /** The resource id of an open store. */
  ridOf(name: string): number | undefined {
    return this.#byName.get(name)?.rid;
  }

  /** Opens (or joins) a store; defaults count only for the first opener. */
  open(name: string, defaults?: Record<string, unknown>): OpenStore {
    const problem = storeNameProblem(name);
    if (problem) throw problem;
    const existing = this.#byName.get(name);
    if (existing) return existing;
    const contents = new Map<string, unknown>(Object.entries(copy(defaults ?? {})));
    const text = this.#disk.get(name);
    if (text !== undefined) {
      // A file that is not a JSON object counts as empty, like the real service.
      for (const [key, value] of parseObjectInOrder(text) ?? []) contents.set(key, value);
    }
    const store = { rid: this.#nextRid++, name, contents };
    this.#byName.set(name, store);
    this.#byRid.set(store.rid, store);
    return store;
  }

  byRid(rid: number): OpenStore {
    const store = this.#byRid.get(rid);
    if (!store) throw `Invalid store resource id: ${rid}`;
    return store;
  }

  set(store: OpenStore, key: string, value: unknown): void {
    store.contents.set(key, copy(value));
    this.#changed(store, key, copy(value), true);
  }

  delete(store: OpenStore, key: string): boolean {
    const existed = store.contents.delete(key);
    // Announced even when the key was not there, as the real service does.
    this.#changed(store, key, null, false);
    return existed;
  }

  save(store: OpenStore): void {
    this.#disk.set(store.name, storeFileText(store.contents));
  }

  /** A write by native code: opens the store when needed (no defaults), sets, announces; does not save. */
  setNative(name: string, key: string, value: unknown): void {
    this.set(this.open(name), key, value);
  }

  deleteNative(name: string, key: string): boolean {
    return this.delete(this.open(name), key);
  }

  #changed(store: OpenStore, key: string, value: unknown, exists: boolean): void {
    this.announce({ path: `${this.dataDir}/${store.name}`, resourceId: store.rid, key, value, exists });
  }
}

// ---- keyring -----------------------------------------------------------------

const KEYRING_REFUSED =
  'The keyring holds only the provider keys "openai" and "openrouter"; other services are refused';

/** The keychain: one password per (service, user). */
export class FakeKeyring {
  readonly #entries = new Map<string, string>();

  static #key(service: string, user: string): string {
    return `${service}\u0000${user}`;
  }

  get(service: string, user = "brevano"): string | null {
    return this.#entries.get(FakeKeyring.#key(service, user)) ?? null;
  }

  set(service: string, password: string, user = "brevano"): void {
    this.#entries.set(FakeKeyring.#key(service, user), password);
  }

  delete(service: string, user = "brevano"): boolean {
    return this.#entries.delete(FakeKeyring.#key(service, user));
  }

  get size(): number {
    return this.#entries.size;
  }
}

// ---- SQL ---------------------------------------------------------------------

// Parameters of a statement in order of first appearance, found outside
// literals, quoted names and comments.
function statementParameters(sql: string): string[] {
  const found: string[] = [];
  const add = (name: string) => {
    if (name === "?" || !found.includes(name)) found.push(name);
  };
  for (let i = 0; i < sql.length; ) {
    const c = sql[i]!;
    if (c === "'" || c === '"' || c === "`" || c === "[") {
      const close = c === "[" ? "]" : c;
      i++;
      while (i < sql.length) {
        if (sql[i] === close) {
          if (close !== "]" && sql[i + 1] === close) {
            i += 2;
            continue;
          }
          break;
        }
        i++;
      }
      i++;
    } else if (c === "-" && sql[i + 1] === "-") {
      while (i < sql.length && sql[i] !== "\n") i++;
    } else if (c === "/" && sql[i + 1] === "*") {
      const end = sql.indexOf("*/", i + 2);
      i = end < 0 ? sql.length : end + 2;
    } else if (c === "?" || c === "$" || c === ":" || c === "@") {
      const match = /^(\?\d*|[$:@][A-Za-z0-9_]+)/.exec(sql.slice(i));
      if (match) {
        add(match[0]);
        i += match[0].length;
      } else {
        i++;
      }
    } else {
      i++;
    }
  }
  return found;
}

function bindable(value: unknown): SqlValue | bigint {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "number") {
    // sql.js would bind integers beyond 32 bits as REAL; native binds int64.
    return Number.isSafeInteger(value) && (value | 0) !== value ? BigInt(value) : value;
  }
  if (typeof value === "string") return value;
  return JSON.stringify(value);
}

function bindingsFor(sql: string, values: unknown[]): Record<string, SqlValue | bigint> {
  const parameters = statementParameters(sql);
  for (const name of parameters) {
    const number = /^\$[1-9]\d*$/.test(name) ? Number(name.slice(1)) : undefined;
    if (number === undefined) throw `unsupported parameter \`${name}\` in the query; write parameters as $1, $2, ...`;
    if (number > values.length) {
      throw `the query uses $${number} but ${values.length} ${values.length === 1 ? "value was" : "values were"} given`;
    }
  }
  const bindings: Record<string, SqlValue | bigint> = {};
  values.forEach((value, i) => {
    const name = `$${i + 1}`;
    if (!parameters.includes(name)) throw `value ${i + 1} is not used: the query has no ${name}`;
    bindings[name] = bindable(value);
  });
  return bindings;
}

// SQLite's extended result codes for the messages tests meet; sql.js gives the text only.
const RESULT_CODES: Array<[RegExp, number]> = [
  [/^UNIQUE constraint failed/, 2067],
  [/^NOT NULL constraint failed/, 1299],
  [/^CHECK constraint failed/, 275],
  [/^FOREIGN KEY constraint failed/, 787],
  [/^datatype mismatch/, 20],
];

function databaseError(e: unknown): string {
  const message = e instanceof Error ? e.message : String(e);
  const code = RESULT_CODES.find(([pattern]) => pattern.test(message))?.[1] ?? 1;
  return `error returned from database: (code: ${code}) ${message}`;
}

type Statement = ReturnType<Database["prepare"]>;

function prepareSingle(db: Database, query: string): Statement {
  let first: Statement | undefined;
  try {
    const statements = db.iterateStatements(query);
    const next = statements.next();
    if (next.done) throw "the query holds no SQL statement";
    first = next.value;
    // Whatever follows must prepare to nothing (white space, comments). A
    // second iterator looks at it: advancing this one would free `first`.
    let more: boolean;
    try {
      const second = db.iterateStatements(statements.getRemainingSQL()).next();
      more = !second.done;
      if (!second.done) second.value.free();
    } catch {
      more = true;
    }
    if (more) throw "the query holds more than one SQL statement; send one statement per call";
    return first;
  } catch (e) {
    first?.free();
    throw typeof e === "string" ? e : databaseError(e);
  }
}

function scalar(db: Database, sql: string): number {
  return Number(db.exec(sql)[0]!.values[0]![0]);
}

const WRITES_ROWID = /^\s*(INSERT|REPLACE)\b/i;

function selectRows(db: Database, query: string, values: unknown[]): Array<Record<string, unknown>> {
  const stmt = prepareSingle(db, query);
  try {
    stmt.bind(bindingsFor(query, values) as Record<string, SqlValue>);
    const names = stmt.getColumnNames();
    const rows: Array<Record<string, unknown>> = [];
    while (stmt.step()) {
      const row: Record<string, unknown> = {};
      stmt.get().forEach((value, c) => {
        row[names[c]!] = value instanceof Uint8Array ? Array.from(value) : value;
      });
      rows.push(row);
    }
    return rows;
  } catch (e) {
    throw typeof e === "string" ? e : databaseError(e);
  } finally {
    stmt.free();
  }
}

function executeStatement(db: Database, query: string, values: unknown[]): [number, number] {
  const stmt = prepareSingle(db, query);
  try {
    stmt.bind(bindingsFor(query, values) as Record<string, SqlValue>);
    const before = scalar(db, "SELECT total_changes()");
    while (stmt.step()) {
      // rows of a RETURNING clause are dropped, as native does
    }
    const changes = scalar(db, "SELECT total_changes()") - before;
    // Native resets the last row id before each statement; only inserts set it.
    const lastId = changes > 0 && WRITES_ROWID.test(query.replace(/^(\s|--[^\n]*\n|\/\*[\s\S]*?\*\/)*/, ""))
      ? scalar(db, "SELECT last_insert_rowid()")
      : 0;
    return [changes, lastId];
  } catch (e) {
    throw typeof e === "string" ? e : databaseError(e);
  } finally {
    stmt.free();
  }
}

function checkDatabase(name: string): void {
  if (name !== DATABASE_NAME) throw `database ${name} is not available; only ${DATABASE_NAME} can be used`;
}

// ---- the core ----------------------------------------------------------------

interface Registration {
  sink: unknown;
  token: string;
  event: string;
  handler: number;
}

export interface NativeCore {
  readonly db: Database;
  readonly stores: FakeStores;
  readonly keyring: FakeKeyring;
  /** Every call, in order of arrival. */
  readonly calls: NativeCall[];
  callsOf(cmd: string): NativeCall[];
  /** Answers one call: records it, applies the switches, runs the command. */
  respond(call: NativeCall): NativeAnswer;
  /** From now on `cmd` fails with `error` (and has no effect); null switches it back. */
  fail(cmd: string, error: string | null): void;
  /** From now on `cmd` answers after `ms` milliseconds; null switches it back. */
  delay(cmd: string, ms: number | null): void;
  /** How a command without a built-in service answers (default: null). */
  answer(cmd: string, source: AnswerSource): void;
  /** Sends an event to every live page that listens for it, as native's emit does. */
  emit(event: string, payload?: unknown): void;
  /** Forgets recorded calls and switches; stores, keyring and database stay. */
  reset(): void;
}

export function createNativeCore(options: NativeCoreOptions): NativeCore {
  const { db, deliver } = options;
  const calls: NativeCall[] = [];
  const failures = new Map<string, string>();
  const delays = new Map<string, number>();
  const answers = new Map<string, AnswerSource>();
  let registrations: Registration[] = [];
  // The live document of each sink: registrations of earlier ones are dead.
  const liveToken = new Map<unknown, string>();

  const emit = (event: string, payload: unknown = null) => {
    const seen = new Set<string>();
    for (const r of registrations) {
      if (r.event !== event || seen.has(r.token)) continue;
      seen.add(r.token);
      deliver(r.sink, JSON.stringify({ kind: "event", page: r.token, event, payload: copy(payload) }));
    }
  };

  const stores = new FakeStores(options.dataDir ?? DEFAULT_DATA_DIR, (payload) => emit(STORE_CHANGE_EVENT, payload));
  const keyring = new FakeKeyring();

  const keyringService = (call: NativeCall): [string, string] => {
    const service = arg<string>(call, "service", "string");
    const user = arg<string>(call, "user", "string");
    if (service !== "openai" && service !== "openrouter") throw KEYRING_REFUSED;
    return [service, user];
  };

  const builtins: Record<string, (call: NativeCall) => unknown> = {
    "plugin:event|listen": (call) => {
      const event = arg<string>(call, "event", "string");
      const handler = arg<number>(call, "handler", "u32");
      registrations.push({ sink: call.sink, token: call.page ?? "", event, handler });
      return null;
    },
    "plugin:event|unlisten": (call) => {
      const event = arg<string>(call, "event", "string");
      const handler = arg<number>(call, "eventId", "u32");
      registrations = registrations.filter((r) => !(r.sink === call.sink && r.event === event && r.handler === handler));
      return null;
    },
    "plugin:event|emit": (call) => {
      emit(arg<string>(call, "event", "string"), call.args?.payload ?? null);
      return null;
    },

    "plugin:store|load": (call) => {
      const path = arg<string>(call, "path", "string");
      const opts = arg<{ defaults?: unknown } | undefined>(call, "options", "object", true);
      const defaults = opts?.defaults;
      if (defaults !== undefined && defaults !== null && (typeof defaults !== "object" || Array.isArray(defaults))) {
        throw `invalid args \`options\` for command \`${call.cmd}\`: \`defaults\`: invalid type: ${describe(defaults)}, expected a map`;
      }
      return stores.open(path, (defaults ?? undefined) as Record<string, unknown> | undefined).rid;
    },
    "plugin:store|get": (call) => {
      const store = stores.byRid(arg<number>(call, "rid", "u32"));
      const key = arg<string>(call, "key", "string");
      return store.contents.has(key) ? [store.contents.get(key), true] : [null, false];
    },
    "plugin:store|set": (call) => {
      const store = stores.byRid(arg<number>(call, "rid", "u32"));
      stores.set(store, arg<string>(call, "key", "string"), arg<unknown>(call, "value", "any"));
      return null;
    },
    "plugin:store|delete": (call) => {
      const store = stores.byRid(arg<number>(call, "rid", "u32"));
      return stores.delete(store, arg<string>(call, "key", "string"));
    },
    "plugin:store|entries": (call) => [...stores.byRid(arg<number>(call, "rid", "u32")).contents],
    "plugin:store|save": (call) => {
      stores.save(stores.byRid(arg<number>(call, "rid", "u32")));
      return null;
    },

    "plugin:sql|load": (call) => {
      const name = arg<string>(call, "db", "string");
      checkDatabase(name);
      return name;
    },
    "plugin:sql|select": (call) => {
      checkDatabase(arg<string>(call, "db", "string"));
      return selectRows(db, arg<string>(call, "query", "string"), arg<unknown[]>(call, "values", "list", true) ?? []);
    },
    "plugin:sql|execute": (call) => {
      checkDatabase(arg<string>(call, "db", "string"));
      return executeStatement(db, arg<string>(call, "query", "string"), arg<unknown[]>(call, "values", "list", true) ?? []);
    },
    "plugin:sql|close": (call) => {
      const name = arg<string | undefined>(call, "db", "string", true);
      if (name !== undefined) checkDatabase(name);
      return true;
    },

    "plugin:keyring|get_password": (call) => keyring.get(...keyringService(call)),
    "plugin:keyring|set_password": (call) => {
      const [service, user] = keyringService(call);
      keyring.set(service, arg<string>(call, "password", "string"), user);
      return null;
    },
    "plugin:keyring|delete_password": (call) => {
      const [service, user] = keyringService(call);
      if (!keyring.delete(service, user)) throw "No matching entry found in secure storage";
      return null;
    },
  };

  const run = (call: NativeCall): unknown => {
    const builtin = builtins[call.cmd];
    if (builtin) return builtin(call);
    const source = answers.get(call.cmd);
    return typeof source === "function" ? source(call.args ?? {}, call) : (source ?? null);
  };

  return {
    db,
    stores,
    keyring,
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    respond(call) {
      calls.push(call);
      if (call.page !== undefined && liveToken.get(call.sink) !== call.page) {
        liveToken.set(call.sink, call.page);
        registrations = registrations.filter((r) => r.sink !== call.sink || r.token === call.page);
      }
      const delay = delays.get(call.cmd);
      const failure = failures.get(call.cmd);
      if (failure !== undefined) return { error: failure, delay };
      try {
        return { result: copy(run(call)) ?? null, delay };
      } catch (e) {
        return { error: typeof e === "string" ? e : e instanceof Error ? e.message : String(e), delay };
      }
    },
    fail: (cmd, error) => void (error === null ? failures.delete(cmd) : failures.set(cmd, error)),
    delay: (cmd, ms) => void (ms === null ? delays.delete(cmd) : delays.set(cmd, ms)),
    answer: (cmd, source) => void answers.set(cmd, source),
    emit,
    reset() {
      calls.length = 0;
      failures.clear();
      delays.clear();
      answers.clear();
    },
  };
}
