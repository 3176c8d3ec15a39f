import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { createDatabaseHandle } from "../../../data/database";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { argsOf, callTrace, promptRows, seedPrompts, type SeedPrompt } from "../prompt-fixtures";
import { PROMPT_DEFAULTS } from "./prompt-record";
import { createPromptsRepository, type PromptsRepository } from "./prompts-repository";

const NOW = Date.UTC(2025, 0, 2, 12);
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let native: FakeNative;
let repo: PromptsRepository;
let consoleError: MockInstance<typeof console.error>;

beforeEach(async () => {
  native = await installFakeNative();
  repo = createPromptsRepository(createDatabaseHandle());
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  native.uninstall();
});

const seed = (prompts: SeedPrompt[]) => seedPrompts(native.db, prompts);
const five = (shortcut: string | null = null): SeedPrompt[] =>
  ["a", "b", "c", "d", "e"].map((id, order) => ({ id, order, shortcut: id === "c" ? shortcut : null }));
const trayOf = (ids: string[]) => ({
  prompts: ids.map((id) => ({ id, name: id.toUpperCase(), use_selected_text: true, minimal_mode: false })),
});

describe("reading", () => {
  it("applies the read rules of every column", async () => {
    seed([{ id: "x", order: 0 }]);
    native.db.run(`UPDATE prompts SET show_diff = 2, use_selected_text = 0, minimal_mode = 1, diff_mode = '',
      diff_algorithm = 'char', routing_sort = '', pinned_provider = NULL, temperature = 'warm', top_p = 0.25,
      max_tokens = '', provider = 'openrouter', shortcut = ''`);
    expect(await repo.getPromptById("x")).toEqual({
      id: "x",
      name: "X",
      prompt: "template",
      order: 0,
      shortcut: "",
      provider: "openrouter",
      model: "gpt-5-nano",
      showDiff: true,
      diffMode: "inline",
      diffAlgorithm: "char",
      useSelectedText: false,
      minimalMode: true,
      routingSort: "default",
      pinnedProvider: null,
      temperature: null,
      topP: 0.25,
      maxTokens: null,
      createdAt: 1000,
      updatedAt: 1000,
    });
  });

  it("lists by order, then by creation time", async () => {
    seed([
      { id: "late", order: 1, created_at: 50 },
      { id: "early", order: 1, created_at: 10 },
      { id: "first", order: 0, created_at: 99 },
    ]);
    expect((await repo.getAllPrompts()).map((p) => p.id)).toEqual(["first", "early", "late"]);
  });

  it.each([
    ["getAllPrompts", () => repo.getAllPrompts(), [], "Failed to get prompts:"],
    ["getPromptById", () => repo.getPromptById("a"), null, "Failed to get prompt by id:"],
  ] as const)("%s fails soft", async (_, read, neutral, text) => {
    native.fail("plugin:sql|select", "database is locked");
    await expect(read()).resolves.toEqual(neutral);
    expect(consoleError).toHaveBeenCalledWith(text, "database is locked");
  });
});

describe("createPrompt", () => {
  it("stores the defaults of a new prompt with a new id and the insert time", async () => {
    const created = await repo.createPrompt({});
    expect(created).toEqual({ ...PROMPT_DEFAULTS, id: created.id, order: 0, createdAt: NOW, updatedAt: NOW });
    expect(created.id).toMatch(UUID_V4);
    // No shortcut: no registration, only the tray.
    expect(callTrace(native)).toEqual(["SELECT", "INSERT", "SELECT", "update_tray_prompts"]);
    expect(await repo.getPromptById(created.id)).toEqual(created);
  });

  it.each([
    ["the first prompt of an empty table", [], {}, 0, 0],
    ["after orders 0 to 4", five(), {}, 5, 5],
    ["after a gap", [{ id: "a", order: 7 }], {}, 8, 1],
    // On a shared order the older prompt comes first.
    ["with an explicit order already taken", five(), { order: 2 }, 2, 3],
  ])("orders %s", async (_, existing, input, order, position) => {
    seed(existing);
    const created = await repo.createPrompt(input);
    expect(created.order).toBe(order);
    expect((await repo.getAllPrompts()).map((p) => p.id).indexOf(created.id)).toBe(position);
  });

  it("registers a shortcut after the insert, then sends the whole library to the tray", async () => {
    seed([{ id: "a", order: 0 }]);
    const created = await repo.createPrompt({
      name: "Fix",
      shortcut: "Alt+Shift+F",
      useSelectedText: false,
      minimalMode: true,
      temperature: 0.5,
    });
    expect(callTrace(native)).toEqual([
      "SELECT",
      "INSERT",
      "register_prompt_shortcut_command",
      "SELECT",
      "update_tray_prompts",
    ]);
    expect(argsOf(native, "register_prompt_shortcut_command")).toEqual([
      { promptId: created.id, shortcut: "Alt+Shift+F", useSelectedText: false, minimalMode: true },
    ]);
    expect(argsOf(native, "update_tray_prompts")).toEqual([
      {
        prompts: [
          { id: "a", name: "A", use_selected_text: true, minimal_mode: false },
          { id: created.id, name: "Fix", use_selected_text: false, minimal_mode: true },
        ],
      },
    ]);
    expect(promptRows(native.db, "shortcut, use_selected_text, minimal_mode, temperature", "id <> 'a'")).toEqual([
      { shortcut: "Alt+Shift+F", use_selected_text: 0, minimal_mode: 1, temperature: 0.5 },
    ]);
  });

  it("stores an empty shortcut as it is and registers nothing", async () => {
    const created = await repo.createPrompt({ shortcut: "" });
    expect(created.shortcut).toBe("");
    expect(promptRows(native.db, "shortcut")).toEqual([{ shortcut: "" }]);
    expect(native.callsOf("register_prompt_shortcut_command")).toEqual([]);
  });

  it("keeps only the prompt's own fields and ignores undefined ones", async () => {
    const input = { name: "Named", model: undefined, category: "writing" } as Record<string, unknown>;
    const created = await repo.createPrompt(input);
    expect(created).not.toHaveProperty("category");
    expect(created.model).toBe("gpt-5-nano");
  });

  it("fails after the insert when the shortcut is refused: the row stays, the tray is not rebuilt", async () => {
    native.fail("register_prompt_shortcut_command", "Failed to parse prompt shortcut 'Alt+IntlBackslash': bad key");
    await expect(repo.createPrompt({ name: "Odd", shortcut: "Alt+IntlBackslash" })).rejects.toBe(
      "Failed to parse prompt shortcut 'Alt+IntlBackslash': bad key",
    );
    expect(promptRows(native.db, "name")).toEqual([{ name: "Odd" }]);
    expect(callTrace(native)).toEqual(["SELECT", "INSERT", "register_prompt_shortcut_command"]);
    expect(consoleError).toHaveBeenCalledWith(
      'Failed to register shortcut for prompt "Odd":',
      "Failed to parse prompt shortcut 'Alt+IntlBackslash': bad key",
    );

    // The next successful change brings the tray up to date, the first prompt included.
    native.fail("register_prompt_shortcut_command", null);
    const next = await repo.createPrompt({ name: "Next" });
    expect(argsOf(native, "update_tray_prompts").at(-1)).toMatchObject({
      prompts: [{ name: "Odd" }, { id: next.id, name: "Next" }],
    });
  });

  it("passes a failed insert on and sends nothing", async () => {
    native.fail("plugin:sql|execute", "error returned from database: (code: 13) database or disk is full");
    await expect(repo.createPrompt({ shortcut: "Alt+K" })).rejects.toMatch(/disk is full/);
    expect(callTrace(native)).toEqual(["SELECT", "INSERT"]);
  });
});

describe("updatePrompt", () => {
  it.each([
    [
      "a prompt whose shortcut stays",
      "Alt+K",
      { name: "Renamed" },
      ["unregister_prompt_shortcut_command", "register_prompt_shortcut_command"],
      "Alt+K",
    ],
    ["a prompt that loses its shortcut", "Alt+K", { shortcut: null }, ["unregister_prompt_shortcut_command"], null],
    ["a prompt that gains a shortcut", null, { shortcut: "Alt+J" }, ["register_prompt_shortcut_command"], "Alt+J"],
    ["a prompt without a shortcut", null, { name: "Renamed" }, [], null],
    ["a prompt whose shortcut is emptied", "Alt+K", { shortcut: "" }, ["unregister_prompt_shortcut_command"], ""],
  ])("writes the row, then for %s sends %j and the tray", async (_, before, updates, commands, after) => {
    seed([{ id: "p", order: 0, shortcut: before, created_at: 5, updated_at: 6 }]);
    vi.setSystemTime(NOW + 1000);
    const stored = await repo.updatePrompt("p", updates);
    expect(stored).toMatchObject({ id: "p", shortcut: after, createdAt: 5, updatedAt: NOW + 1000 });
    expect(callTrace(native)).toEqual(["SELECT", "UPDATE", ...commands, "SELECT", "update_tray_prompts"]);
    expect(promptRows(native.db, "shortcut, created_at, updated_at")).toEqual([
      { shortcut: after, created_at: 5, updated_at: NOW + 1000 },
    ]);
    expect(await repo.getPromptById("p")).toEqual(stored);
  });

  it("carries changed flags into the new registration", async () => {
    seed([{ id: "p", order: 0, shortcut: "Alt+K" }]);
    await repo.updatePrompt("p", { minimalMode: true, useSelectedText: false });
    expect(argsOf(native, "unregister_prompt_shortcut_command")).toEqual([{ promptId: "p" }]);
    expect(argsOf(native, "register_prompt_shortcut_command")).toEqual([
      { promptId: "p", shortcut: "Alt+K", useSelectedText: false, minimalMode: true },
    ]);
  });

  it("keeps the id and creation time whatever the changes hold", async () => {
    seed([{ id: "p", order: 0, created_at: 5 }]);
    const stored = await repo.updatePrompt("p", { id: "q", createdAt: 1 } as never);
    expect(stored).toMatchObject({ id: "p", createdAt: 5 });
    expect(promptRows(native.db, "id, created_at")).toEqual([{ id: "p", created_at: 5 }]);
  });

  it.each([
    ["no prompt has the id", () => undefined],
    ["the read fails", () => native.fail("plugin:sql|select", "database is locked")],
  ])("answers null and writes nothing when %s", async (_, arrange) => {
    seed([{ id: "p", order: 0, shortcut: "Alt+K" }]);
    arrange();
    await expect(repo.updatePrompt("missing", { name: "x" })).resolves.toBeNull();
    expect(callTrace(native)).toEqual(["SELECT"]);
  });

  it("answers null and sends nothing when the prompt was deleted after it was read", async () => {
    seed([{ id: "p", order: 0, shortcut: "Alt+K" }]);
    native.bridge.handle("plugin:sql|select", (call) => {
      const answer = native.respond({ cmd: call.cmd, page: call.page, args: call.args });
      native.db.run("DELETE FROM prompts"); // another page deletes it meanwhile
      return answer;
    });
    await expect(repo.updatePrompt("p", { shortcut: "Alt+L" })).resolves.toBeNull();
    expect(callTrace(native)).toEqual(["SELECT", "UPDATE"]);
  });

  it("goes on after a failed unregistration", async () => {
    seed([{ id: "p", order: 0, shortcut: "Alt+K" }]);
    native.fail("unregister_prompt_shortcut_command", "Shortcut state not initialized");
    await expect(repo.updatePrompt("p", { name: "N" })).resolves.toMatchObject({ name: "N" });
    expect(consoleError).toHaveBeenCalledWith("Failed to unregister shortcut:", "Shortcut state not initialized");
    expect(callTrace(native).slice(2)).toEqual([
      "unregister_prompt_shortcut_command",
      "register_prompt_shortcut_command",
      "SELECT",
      "update_tray_prompts",
    ]);
  });

  it("fails after the write when the registration is refused, without rebuilding the tray", async () => {
    seed([{ id: "p", order: 0 }]);
    native.fail("register_prompt_shortcut_command", "HotKey already registered");
    await expect(repo.updatePrompt("p", { shortcut: "Alt+K" })).rejects.toBe("HotKey already registered");
    expect(promptRows(native.db, "shortcut")).toEqual([{ shortcut: "Alt+K" }]);
    expect(callTrace(native)).toEqual(["SELECT", "UPDATE", "register_prompt_shortcut_command"]);
  });

  it("passes a failed write on and sends nothing", async () => {
    seed([{ id: "p", order: 0, shortcut: "Alt+K" }]);
    native.fail("plugin:sql|execute", "database is locked");
    await expect(repo.updatePrompt("p", { shortcut: "Alt+L" })).rejects.toBe("database is locked");
    expect(callTrace(native)).toEqual(["SELECT", "UPDATE"]);
    expect(promptRows(native.db, "shortcut")).toEqual([{ shortcut: "Alt+K" }]);
  });
});

describe("deletePrompt", () => {
  it("deletes, renumbers only the rows after it (leaving their update time) and rebuilds the tray", async () => {
    seed(five("Alt+C"));
    await expect(repo.deletePrompt("c")).resolves.toBe(true);
    expect(promptRows(native.db)).toEqual([
      { id: "a", order: 0, shortcut: null, updated_at: 1000 },
      { id: "b", order: 1, shortcut: null, updated_at: 1001 },
      { id: "d", order: 2, shortcut: null, updated_at: 1003 },
      { id: "e", order: 3, shortcut: null, updated_at: 1004 },
    ]);
    expect(callTrace(native)).toEqual([
      "SELECT",
      "unregister_prompt_shortcut_command",
      "DELETE",
      "SELECT",
      "UPDATE",
      "UPDATE",
      "SELECT",
      "update_tray_prompts",
    ]);
    expect(argsOf(native, "unregister_prompt_shortcut_command")).toEqual([{ promptId: "c" }]);
    expect(argsOf(native, "update_tray_prompts")).toEqual([trayOf(["a", "b", "d", "e"])]);
  });

  it("answers false and sends nothing for an unknown id", async () => {
    seed(five());
    await expect(repo.deletePrompt("zz")).resolves.toBe(false);
    expect(callTrace(native)).toEqual(["SELECT"]);
  });

  it("goes on after a failed unregistration", async () => {
    seed(five("Alt+C"));
    native.fail("unregister_prompt_shortcut_command", "no state");
    await expect(repo.deletePrompt("c")).resolves.toBe(true);
    expect(consoleError).toHaveBeenCalledWith("Failed to unregister shortcut:", "no state");
    expect(native.callsOf("update_tray_prompts")).toHaveLength(1);
  });

  it("gives a prompt that could not be deleted its shortcut back and sends no tray list", async () => {
    seed(five("Alt+C"));
    native.fail("plugin:sql|execute", "database is locked");
    await expect(repo.deletePrompt("c")).rejects.toBe("database is locked");
    expect(callTrace(native)).toEqual([
      "SELECT",
      "unregister_prompt_shortcut_command",
      "DELETE",
      "register_prompt_shortcut_command",
    ]);
    expect(argsOf(native, "register_prompt_shortcut_command")).toEqual([
      { promptId: "c", shortcut: "Alt+C", useSelectedText: true, minimalMode: false },
    ]);
    expect(promptRows(native.db, "id")).toHaveLength(5);
  });
});

describe("reorderPrompts", () => {
  it("writes positions and a fresh update time to the listed prompts only, then the tray, then reads back", async () => {
    seed(five());
    const list = await repo.reorderPrompts(["e", "c"]);
    expect(promptRows(native.db)).toEqual([
      { id: "a", order: 0, shortcut: null, updated_at: 1000 },
      { id: "b", order: 1, shortcut: null, updated_at: 1001 },
      { id: "c", order: 1, shortcut: null, updated_at: NOW },
      { id: "d", order: 3, shortcut: null, updated_at: 1003 },
      { id: "e", order: 0, shortcut: null, updated_at: NOW },
    ]);
    expect(list.map((p) => p.id)).toEqual(["a", "e", "b", "c", "d"]);
    expect(callTrace(native)).toEqual(["UPDATE", "UPDATE", "SELECT", "update_tray_prompts", "SELECT"]);
    expect(argsOf(native, "update_tray_prompts")).toEqual([trayOf(["a", "e", "b", "c", "d"])]);
  });

  it("keeps the rows written before a failing statement and sends no tray list", async () => {
    seed(five());
    let statements = 0;
    native.bridge.handle("plugin:sql|execute", (call) =>
      ++statements === 2
        ? { error: "database is locked" }
        : native.respond({ cmd: call.cmd, page: call.page, args: call.args }),
    );
    await expect(repo.reorderPrompts(["e", "d", "c"])).rejects.toBe("database is locked");
    expect(promptRows(native.db, 'id, "order"').map((r) => r.order)).toEqual([0, 1, 2, 3, 0]);
    expect(native.callsOf("update_tray_prompts")).toEqual([]);
  });
});

describe("updateTrayMenu", () => {
  it("sends each prompt's two flags as booleans, in list order", async () => {
    seed([
      { id: "b", order: 1, use_selected_text: 0, minimal_mode: 1 },
      { id: "a", order: 0 },
    ]);
    await repo.updateTrayMenu();
    expect(argsOf(native, "update_tray_prompts")).toEqual([
      {
        prompts: [
          { id: "a", name: "A", use_selected_text: true, minimal_mode: false },
          { id: "b", name: "B", use_selected_text: false, minimal_mode: true },
        ],
      },
    ]);
  });

  it.each([
    ["the command fails", "update_tray_prompts", 1],
    // An empty list would wipe the tray although the prompts are still there.
    ["the list cannot be read", "plugin:sql|select", 0],
  ])("only logs when %s", async (_, failing, sent) => {
    seed([{ id: "a", order: 0 }]);
    native.fail(failing, "broken");
    await expect(repo.updateTrayMenu()).resolves.toBeUndefined();
    expect(consoleError).toHaveBeenCalledWith("Failed to update tray menu:", "broken");
    expect(native.callsOf("update_tray_prompts")).toHaveLength(sent);
  });
});

it("normalizeAllOrders renumbers 0 to n-1 in list order, writing only rows that move", async () => {
  seed([
    { id: "a", order: 0 },
    { id: "b", order: 4 },
    { id: "c", order: 4, created_at: 1 },
    { id: "d", order: 9 },
  ]);
  await repo.normalizeAllOrders();
  expect(promptRows(native.db, 'id, "order"')).toEqual([
    { id: "a", order: 0 },
    { id: "b", order: 2 },
    { id: "c", order: 1 },
    { id: "d", order: 3 },
  ]);
  expect(callTrace(native)).toEqual(["SELECT", "UPDATE", "UPDATE", "UPDATE"]);
});
