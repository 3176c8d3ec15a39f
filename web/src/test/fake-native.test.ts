// The fake native side must answer like src/framework/{sql,store,keyring}.cpp,
// or every page test built on it proves the wrong thing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, loadStore, storeGet, storeSave, storeSet } from "../bridge";
import { installFakeNative, type FakeNative } from "./fake-native";
import { createNativeCore, DATABASE_NAME } from "./native-core";
import { createDatabase } from "./sqljs";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
});
afterEach(() => native.uninstall());

const db = DATABASE_NAME;
const select = <T>(query: string, values?: unknown[]) =>
  invoke<T>("plugin:sql|select", values === undefined ? { db, query } : { db, query, values });
const execute = (query: string, values?: unknown[]) =>
  invoke<[number, number]>("plugin:sql|execute", values === undefined ? { db, query } : { db, query, values });

const RUN = `INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at)
             VALUES ($1, 'p', 't', 'i', 'r', 'openai', 'gpt-5', $2)`;

describe("SQL service", () => {
  it("answers load with the name, select with row objects and execute with [rowsAffected, lastInsertId]", async () => {
    await expect(invoke("plugin:sql|load", { db })).resolves.toBe(db);
    expect(await execute(RUN, ["a", 1709678400000])).toEqual([1, 1]);
    expect(await execute(RUN, ["b", 1709678400001])).toEqual([1, 2]);
    expect(await execute("UPDATE prompt_runs SET tokens_total = $1", [5])).toEqual([2, 0]);
    expect(await execute("DELETE FROM prompt_runs WHERE id = $1", ["zzz"])).toEqual([0, 0]);
    expect(
      await select("SELECT id, created_at, typeof(created_at) AS t, ttft_ms FROM prompt_runs ORDER BY id"),
    ).toEqual([
      { id: "a", created_at: 1709678400000, t: "integer", ttft_ms: null },
      { id: "b", created_at: 1709678400001, t: "integer", ttft_ms: null },
    ]);
    await expect(invoke("plugin:sql|close", { db })).resolves.toBe(true);
  });

  it("binds booleans as 1 and 0, objects as JSON text and $N by number, not position", async () => {
    const rows = await select<Array<Record<string, unknown>>>("SELECT $2 AS b, $1 AS a, $3 AS o, $2 + 0 AS again", [
      true,
      false,
      { k: [1] },
    ]);
    expect(rows).toEqual([{ b: 0, a: 1, o: '{"k":[1]}', again: 0 }]);
  });

  it.each([
    ["a missing value", "SELECT $1, $2", [1], "the query uses $2 but 1 value was given"],
    ["an unused value", "SELECT $1", [1, 2], "value 2 is not used: the query has no $2"],
    ["a ? parameter", "SELECT ?", [1], "unsupported parameter `?` in the query; write parameters as $1, $2, ..."],
    ["a named parameter", "SELECT :x", [1], "unsupported parameter `:x` in the query; write parameters as $1, $2, ..."],
    ["two statements", "SELECT 1; SELECT 2", [], "the query holds more than one SQL statement; send one statement per call"],
    ["no statement", "  -- nothing\n", [], "the query holds no SQL statement"],
    ["an unknown table", "SELECT * FROM nope", [], "error returned from database: (code: 1) no such table: nope"],
  ])("refuses %s with native's text", async (_, query, values, text) => {
    await expect(select(query, values)).rejects.toBe(text);
  });

  it("ignores parameter-like text inside literals and comments, and allows a trailing comment", async () => {
    await expect(select("SELECT '$9 ?' AS s, $1 AS v -- $7\n", [3])).resolves.toEqual([{ s: "$9 ?", v: 3 }]);
  });

  it("reports constraint failures with SQLite's extended code", async () => {
    await execute(RUN, ["a", 1]);
    await expect(execute(RUN, ["a", 2])).rejects.toBe(
      "error returned from database: (code: 2067) UNIQUE constraint failed: prompt_runs.id",
    );
  });

  it("opens only the configured database", async () => {
    await expect(invoke("plugin:sql|load", { db: "sqlite:other.db" })).rejects.toBe(
      "database sqlite:other.db is not available; only sqlite:brevano.db can be used",
    );
  });
});

describe("store service", () => {
  it("shares one store per file; only the first opener's defaults count and the file wins over them", async () => {
    native.stores.writeFile("a.json", { kept: 1, both: "file" });
    const rid = await loadStore("a.json", { both: "default", fresh: true });
    expect(await loadStore("a.json", { late: "ignored" })).toBe(rid);
    expect(native.stores.contents("a.json")).toEqual({ both: "file", fresh: true, kept: 1 });
    expect(await invoke("plugin:store|get", { rid, key: "late" })).toEqual([null, false]);
    expect(await invoke("plugin:store|get", { rid, key: "kept" })).toEqual([1, true]);
    expect(await loadStore("b.json")).not.toBe(rid);
  });

  it("opens a file that is not a JSON object as empty and replaces it at the next save", async () => {
    native.stores.writeFile("broken.json", "{ not json");
    const rid = await loadStore("broken.json", { d: 1 });
    expect(native.stores.fileText("broken.json")).toBe("{ not json");
    await storeSet(rid, "k", "v");
    await storeSave(rid);
    expect(native.stores.fileText("broken.json")).toBe('{\n  "d": 1,\n  "k": "v"\n}');
  });

  it("announces every set and delete, native ones included, to listening pages", async () => {
    const seen: unknown[] = [];
    const stop = await listen("store://change", (e) => void seen.push(e.payload));
    const rid = await loadStore("s.json");
    await storeSet(rid, "k", { deep: [1] });
    native.stores.setNative("s.json", "n", 2);
    await expect(invoke("plugin:store|delete", { rid, key: "k" })).resolves.toBe(true);
    await expect(invoke("plugin:store|delete", { rid, key: "k" })).resolves.toBe(false);
    const path = "/fake-data/com.dornvale.brevano/s.json";
    expect(seen).toEqual([
      { path, resourceId: rid, key: "k", value: { deep: [1] }, exists: true },
      { path, resourceId: rid, key: "n", value: 2, exists: true },
      { path, resourceId: rid, key: "k", value: null, exists: false },
      { path, resourceId: rid, key: "k", value: null, exists: false },
    ]);
    stop();
    native.stores.setNative("s.json", "n", 3);
    expect(seen).toHaveLength(4);
    expect(native.stores.saved("s.json")).toBeUndefined(); // nothing saved it
  });

  it.each([
    ["an unknown resource id", "plugin:store|get", { rid: 99, key: "k" }, "Invalid store resource id: 99"],
    ["a path", "plugin:store|load", { path: "../x.json" }, expect.stringMatching(/^Invalid store path "\.\.\/x\.json": /)],
    ["a missing key", "plugin:store|get", { rid: 1 }, "invalid args `key` for command `plugin:store|get`: command plugin:store|get missing required key key"],
  ])("refuses %s", async (_, cmd, args, text) => {
    await loadStore("x.json");
    await expect(invoke(cmd, args)).rejects.toEqual(text);
  });

  it("keeps the file's key order in entries and saves", async () => {
    native.stores.writeFile("o.json", '{"z": 1, "a": 2, "10": 3}');
    const rid = await loadStore("o.json");
    await expect(invoke("plugin:store|entries", { rid })).resolves.toEqual([
      ["z", 1],
      ["a", 2],
      ["10", 3],
    ]);
    expect(await storeGet(rid, "10")).toBe(3);
    await storeSave(rid);
    expect(native.stores.fileText("o.json")).toBe('{\n  "z": 1,\n  "a": 2,\n  "10": 3\n}');
  });
});

describe("keyring service", () => {
  const args = (service: string, extra = {}) => ({ service, user: "brevano", ...extra });

  it("stores one password per provider and fails to delete a missing one", async () => {
    await expect(invoke("plugin:keyring|get_password", args("openai"))).resolves.toBeNull();
    await invoke("plugin:keyring|set_password", args("openai", { password: "sk-1" }));
    expect(native.keyring.get("openai")).toBe("sk-1");
    await expect(invoke("plugin:keyring|get_password", args("openai"))).resolves.toBe("sk-1");
    await expect(invoke("plugin:keyring|get_password", args("openrouter"))).resolves.toBeNull();
    await invoke("plugin:keyring|delete_password", args("openai"));
    await expect(invoke("plugin:keyring|delete_password", args("openai"))).rejects.toBe(
      "No matching entry found in secure storage",
    );
  });

  it("refuses services other than the two providers", async () => {
    await expect(invoke("plugin:keyring|get_password", args("github"))).rejects.toMatch(/^The keyring holds only/);
  });
});

describe("switches and recorder", () => {
  it("fails a command without its effect, and recovers when switched back", async () => {
    native.fail("plugin:store|set", "disk full");
    const rid = await loadStore("f.json");
    await expect(storeSet(rid, "k", 1)).rejects.toBe("disk full");
    expect(native.stores.contents("f.json")).toEqual({});
    native.fail("plugin:store|set", null);
    await storeSet(rid, "k", 1);
    expect(native.stores.contents("f.json")).toEqual({ k: 1 });
    expect(native.callsOf("plugin:store|set").map((c) => c.args)).toEqual([
      { rid, key: "k", value: 1 },
      { rid, key: "k", value: 1 },
    ]);
  });

  it("answers, fails or delays any other command", async () => {
    vi.useFakeTimers();
    try {
      native.answer("plugin:app|version", "1.2.3");
      native.answer("echo", (a: Record<string, unknown>) => ({ got: a.x }));
      native.answer("refuse", () => {
        throw "no way";
      });
      await expect(invoke("plugin:app|version")).resolves.toBe("1.2.3");
      await expect(invoke("echo", { x: [1] })).resolves.toEqual({ got: [1] });
      await expect(invoke("refuse")).rejects.toBe("no way");
      await expect(invoke("unknown")).resolves.toBeNull();

      native.delay("plugin:app|version", 500);
      let answered = false;
      const pending = invoke("plugin:app|version").then(() => (answered = true));
      await vi.advanceTimersByTimeAsync(499);
      expect(answered).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await pending;
      expect(answered).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("lets a page's emit reach its own listeners, as native broadcasts it", async () => {
    const got = vi.fn();
    const stop = await listen("theme-changed", (e) => got(e.payload));
    await invoke("plugin:event|emit", { event: "theme-changed", payload: { theme: "dark" } });
    expect(got).toHaveBeenCalledWith({ theme: "dark" });
    stop();
  });
});

describe("event hub", () => {
  it("delivers once per live document and forgets the listeners of a reloaded one", async () => {
    const delivered: Array<[unknown, unknown]> = [];
    const core = createNativeCore({ db: await createDatabase(), deliver: (sink, text) => delivered.push([sink, JSON.parse(text)]) });
    const listenCall = (sink: string, page: string, handler: number) =>
      core.respond({ cmd: "plugin:event|listen", sink, page, args: { event: "e", target: { kind: "Any" }, handler } });
    listenCall("main", "doc-1", 1);
    listenCall("main", "doc-1", 2);
    listenCall("prompt", "doc-9", 1);
    core.emit("e", 1);
    expect(delivered).toEqual([
      ["main", { kind: "event", page: "doc-1", event: "e", payload: 1 }],
      ["prompt", { kind: "event", page: "doc-9", event: "e", payload: 1 }],
    ]);

    delivered.length = 0;
    core.respond({ cmd: "plugin:app|version", sink: "main", page: "doc-2" }); // the main page reloaded
    core.emit("e", 2);
    expect(delivered.map(([sink]) => sink)).toEqual(["prompt"]);
    core.db.close();
  });
});
