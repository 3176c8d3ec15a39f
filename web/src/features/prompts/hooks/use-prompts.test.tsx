import type { QueryClient } from "@tanstack/react-query";
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { queryKeys } from "../../../data/query-keys";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderPageHook } from "../../../test/render";
import type { Prompt } from "../api/prompt-record";
import { callTrace, promptRows, seedPrompts } from "../prompt-fixtures";
import { usePrompts } from "./use-prompts";

let native: FakeNative;
let consoleError: MockInstance<typeof console.error>;
beforeEach(async () => {
  native = await installFakeNative();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  seedPrompts(native.db, [
    { id: "b", order: 1, shortcut: "Alt+B" },
    { id: "a", order: 0 },
    { id: "c", order: 2 },
  ]);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  native.uninstall();
});

async function renderLoaded() {
  const rendered = renderPageHook(() => usePrompts());
  await waitFor(() => expect(rendered.result.current.isLoading).toBe(false));
  native.reset();
  return rendered;
}

const ids = (prompts: Prompt[]) => prompts.map((p) => p.id);

/** Every distinct value `pick` gives of the cached list, as the cache changes. */
function followList(client: QueryClient, pick: (list: Prompt[]) => unknown) {
  const seen: string[] = [];
  const record = () => {
    const value = JSON.stringify(pick(client.getQueryData<Prompt[]>(queryKeys.prompts.all()) ?? []));
    if (seen.at(-1) !== value) seen.push(value);
  };
  record();
  const stop = client.getQueryCache().subscribe(record);
  return { values: () => seen.map((v) => JSON.parse(v) as unknown), stop };
}
const SHORTCUT_AND_TRAY = /shortcut|tray/;

it("shows an empty list while the first read runs, then the prompts in list order", async () => {
  native.delay("plugin:sql|select", 30);
  const { result } = renderPageHook(() => usePrompts());
  expect(result.current).toMatchObject({ prompts: [], isLoading: true });
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(ids(result.current.prompts)).toEqual(["a", "b", "c"]);
});

describe("updatePrompt", () => {
  it("shows the change at once, in list order and under the prompt's own key, then the stored record", async () => {
    const { result, client } = await renderLoaded();
    native.delay("plugin:sql|execute", 200);
    act(() => result.current.updatePrompt.mutate({ id: "a", updates: { name: "Moved", order: 5 } }));

    await waitFor(() => expect(ids(result.current.prompts)).toEqual(["b", "c", "a"]));
    expect(result.current.updatePrompt.isPending).toBe(true);
    expect(client.getQueryData(queryKeys.prompts.detail("a"))).toMatchObject({ name: "Moved", order: 5 });

    await waitFor(() => expect(result.current.updatePrompt.isSuccess).toBe(true));
    const stored = result.current.updatePrompt.data!;
    expect(result.current.prompts.at(-1)).toEqual(stored);
    expect(client.getQueryData(queryKeys.prompts.detail("a"))).toEqual(stored);
    expect(promptRows(native.db, 'name, "order"', "id = 'a'")).toEqual([{ name: "Moved", order: 5 }]);
  });

  it.each([
    [
      "the write fails: no commands",
      () => native.fail("plugin:sql|execute", "database is locked"),
      "database is locked",
      [],
      ["B", "Renamed", "B"],
    ],
    [
      "the registration is refused: the row stays written, the list read again shows it",
      () => native.fail("register_prompt_shortcut_command", "HotKey already registered"),
      "HotKey already registered",
      ["unregister_prompt_shortcut_command", "register_prompt_shortcut_command"],
      ["B", "Renamed", "B", "Renamed"],
    ],
  ])("undoes the change when %s", async (_, arrange, error, commands, names) => {
    const { result, client } = await renderLoaded();
    const before = result.current.prompts;
    const followed = followList(client, (list) => list.find((p) => p.id === "b")?.name);
    arrange();
    let outcome: unknown;
    await act(() =>
      result.current.updatePrompt.mutateAsync({ id: "b", updates: { name: "Renamed" } }).catch((e) => (outcome = e)),
    );
    followed.stop();
    expect(outcome).toBe(error);
    await waitFor(() => expect(result.current.updatePrompt.error).toBe(error));
    // Shown at once, put back when the write failed, then read again.
    expect(followed.values()).toEqual(names);
    expect(client.getQueryData(queryKeys.prompts.detail("b"))).toBeUndefined();
    expect(callTrace(native).filter((c) => SHORTCUT_AND_TRAY.test(c))).toEqual(commands);
    if (names.at(-1) === "B") expect(result.current.prompts).toEqual(before);
  });

  it("changes nothing for an id that is not in the list and answers null", async () => {
    const { result } = await renderLoaded();
    const before = result.current.prompts;
    await act(() => result.current.updatePrompt.mutateAsync({ id: "zz", updates: { name: "x" } }));
    expect(result.current.updatePrompt.data).toBeNull();
    expect(result.current.prompts).toEqual(before);
    expect(callTrace(native).filter((c) => SHORTCUT_AND_TRAY.test(c))).toEqual([]);
  });
});

describe("deletePrompt", () => {
  it.each([
    ["removes the prompt at once and keeps it removed", () => {}, [["a", "b", "c"], ["b", "c"]], null],
    [
      "puts the prompt back when the deletion fails, sending no tray list",
      () => native.fail("plugin:sql|execute", "database is locked"),
      [["a", "b", "c"], ["b", "c"], ["a", "b", "c"]],
      "database is locked",
    ],
  ])("%s", async (_, arrange, lists, error) => {
    const { result, client } = await renderLoaded();
    const followed = followList(client, ids);
    arrange();
    await act(() => result.current.deletePrompt.mutateAsync("a").catch(() => {}));
    followed.stop();
    expect(followed.values()).toEqual(lists);
    await waitFor(() => expect(result.current.deletePrompt.error).toBe(error));
    expect(native.callsOf("update_tray_prompts")).toHaveLength(error ? 0 : 1);
    // The list read back carries the renumbered orders.
    expect(result.current.prompts.map((p) => p.order)).toEqual(error ? [0, 1, 2] : [0, 1]);
  });
});

describe("createPrompt", () => {
  it("adds the stored prompt to the list in order", async () => {
    const { result } = await renderLoaded();
    let created: Prompt | undefined;
    await act(async () => {
      created = await result.current.createPrompt.mutateAsync({ name: "New", order: 1 });
    });
    // Same order as "b" but newer, so after it.
    expect(ids(result.current.prompts)).toEqual(["a", "b", created!.id, "c"]);
  });

  it("logs a failure and passes it on; a prompt written before the failure still shows once read", async () => {
    const { result } = await renderLoaded();
    native.fail("register_prompt_shortcut_command", "HotKey already registered");
    await act(() =>
      expect(result.current.createPrompt.mutateAsync({ name: "Clash", shortcut: "Alt+B" })).rejects.toBe(
        "HotKey already registered",
      ),
    );
    expect(consoleError).toHaveBeenCalledWith("Error creating prompt:", "HotKey already registered");
    await waitFor(() => expect(result.current.prompts.map((p) => p.name)).toContain("Clash"));
  });
});

it("reorderPrompts changes nothing until the answer, then shows the list read back", async () => {
  const { result } = await renderLoaded();
  native.delay("plugin:sql|execute", 100);
  act(() => result.current.reorderPrompts.mutate(["c", "b", "a"]));
  await waitFor(() => expect(result.current.reorderPrompts.isPending).toBe(true));
  expect(ids(result.current.prompts)).toEqual(["a", "b", "c"]);
  await waitFor(() => expect(result.current.reorderPrompts.isSuccess).toBe(true));
  expect(ids(result.current.prompts)).toEqual(["c", "b", "a"]);
});

it("refetch reads the list again, picking up another page's change", async () => {
  const { result } = await renderLoaded();
  native.db.run("UPDATE prompts SET name = 'Elsewhere' WHERE id = 'c'");
  await act(() => result.current.refetch());
  await waitFor(() => expect(result.current.prompts[2]!.name).toBe("Elsewhere"));
});
