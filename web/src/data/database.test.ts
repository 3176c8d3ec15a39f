import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../test/fake-native";
import { createDatabaseHandle, DATABASE_URL } from "./database";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
});
afterEach(() => {
  native.uninstall();
  vi.restoreAllMocks();
});

describe("database handle", () => {
  it("loads once for every caller of the page, also those that arrive while the load runs", async () => {
    native.delay("plugin:sql|load", 20);
    const handle = createDatabaseHandle();
    const [a, b] = await Promise.all([handle(), handle()]);
    const c = await handle();
    expect(a).toBe(b);
    expect(c).toBe(a);
    expect(a.name).toBe(DATABASE_URL);
    expect(native.callsOf("plugin:sql|load").map((call) => call.args)).toEqual([{ db: "sqlite:brevano.db" }]);
  });

  it("answers rows as objects and writes as rows affected and last row id, always sending values", async () => {
    const db = await createDatabaseHandle()();
    const insert = "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ($1, $2, '', $3, $3)";
    expect(await db.execute(insert, ["a", "A", 5])).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    expect(await db.execute("UPDATE prompts SET name = 'B'")).toEqual({ rowsAffected: 1, lastInsertId: 0 });
    expect(await db.select('SELECT id, name, "order", shortcut FROM prompts')).toEqual([
      { id: "a", name: "B", order: 0, shortcut: null },
    ]);
    expect(native.callsOf("plugin:sql|execute")[1]!.args).toEqual({
      db: DATABASE_URL,
      query: "UPDATE prompts SET name = 'B'",
      values: [],
    });
  });

  it("logs a failed load, passes its error on and loads again on the next use", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    native.fail("plugin:sql|load", "unable to open database file");
    const handle = createDatabaseHandle();
    await expect(handle()).rejects.toBe("unable to open database file");
    expect(logged).toHaveBeenCalledWith("Failed to load database:", "unable to open database file");

    native.fail("plugin:sql|load", null);
    await expect(handle()).resolves.toMatchObject({ name: DATABASE_URL });
    expect(native.callsOf("plugin:sql|load")).toHaveLength(2);
  });
});
