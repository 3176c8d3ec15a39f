import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { listen } from "../../bridge";
import { installFakeNative, type FakeNative } from "../../test/fake-native";
import { createTestQueryClient, renderPageHook, renderWithPage } from "../../test/render";
import { PageQueryProvider } from "../../data/query-provider";
import { THEME_CHANGED_EVENT, themeStore, type Theme } from "./api/theme-store";
import { PREFERS_DARK_QUERY, ThemeProvider } from "./components/theme-provider";
import { useTheme } from "./hooks/use-theme";

let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
});
afterAll(() => native.uninstall());

// The operating system's dark preference, switchable while pages listen.
function fakeSystemScheme(initiallyDark: boolean) {
  let dark = initiallyDark;
  const listeners = new Set<(event: { matches: boolean }) => void>();
  vi.stubGlobal("matchMedia", (query: string) => ({
    media: query,
    get matches() {
      return query === PREFERS_DARK_QUERY && dark;
    },
    addEventListener: (_: string, listener: (event: { matches: boolean }) => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: (event: { matches: boolean }) => void) => listeners.delete(listener),
  }));
  return {
    set(next: boolean) {
      dark = next;
      for (const listener of [...listeners]) listener({ matches: next });
    },
    listening: () => listeners.size,
  };
}

const root = document.documentElement;
const schemeClasses = () => [...root.classList].filter((c) => c === "light" || c === "dark");

function Probe() {
  const { theme, isLoading, isError } = useTheme();
  return <output data-testid="theme" data-loading={isLoading} data-error={isError}>{theme}</output>;
}

function renderProvider() {
  const view = renderWithPage(
    <ThemeProvider>
      <Probe />
    </ThemeProvider>,
  );
  const settled = () => waitFor(() => expect(screen.getByTestId("theme").dataset.loading).toBe("false"));
  return { ...view, settled };
}

/** Stores a theme the way an earlier run left it; no page is listening yet. */
function storeTheme(theme: Theme | undefined) {
  if (theme === undefined) native.stores.deleteNative("theme.json", "theme");
  else native.stores.setNative("theme.json", "theme", theme);
}

beforeEach(() => {
  native.reset();
  root.className = "keep";
  delete root.dataset.theme;
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("theme store", () => {
  it.each([
    ["nothing stored reads as system", undefined, "system"],
    ["light reads as light", "light", "light"],
    ["dark reads as dark", "dark", "dark"],
    ["an unknown value reads as system", "sepia", "system"],
  ] as const)("%s", async (_, stored, expected) => {
    if (stored === "sepia") native.stores.setNative("theme.json", "theme", stored);
    else storeTheme(stored);
    expect(await themeStore.getTheme()).toBe(expected);
  });

  it("stores and saves before telling every page, itself included", async () => {
    const heard: unknown[] = [];
    const stop = await listen(THEME_CHANGED_EVENT, ({ payload }) => {
      heard.push([payload, native.stores.saved("theme.json")?.theme]);
    });
    await themeStore.setTheme("dark");
    stop();
    expect(heard).toEqual([[{ theme: "dark" }, "dark"]]);
  });

  it("still succeeds when the event cannot be sent, and fails when saving does", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    native.fail("plugin:event|emit", "emit refused");
    await expect(themeStore.setTheme("light")).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith("Failed to emit theme change event:", expect.anything());
    expect(native.stores.saved("theme.json")?.theme).toBe("light");

    native.fail("plugin:event|emit", null);
    native.fail("plugin:store|save", "disk full");
    await expect(themeStore.setTheme("dark")).rejects.toBe("disk full");
    expect(native.callsOf("plugin:event|emit")).toHaveLength(1);
    log.mockRestore();
  });
});

describe("theme provider", () => {
  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("applies %s with a dark OS=%s as %s: one class and data-theme", async (theme, osDark, expected) => {
    fakeSystemScheme(osDark);
    storeTheme(theme);
    const { settled } = renderProvider();
    await settled();
    await waitFor(() => expect(root.dataset.theme).toBe(expected));
    expect(schemeClasses()).toEqual([expected]);
    // Classes of other owners stay.
    expect(root.classList.contains("keep")).toBe(true);
  });

  it("shows the system's scheme until the stored theme has been read, then the stored one", async () => {
    fakeSystemScheme(false);
    storeTheme("dark");
    native.delay("plugin:store|get", 40);
    const { settled } = renderProvider();
    await waitFor(() => expect(root.dataset.theme).toBe("light"));
    expect(screen.getByTestId("theme").textContent).toBe("system");
    await settled();
    await waitFor(() => expect(schemeClasses()).toEqual(["dark"]));
  });

  it.each([
    ["system", ["light", "dark", "light"]],
    ["light", ["light", "light", "light"]],
    ["dark", ["dark", "dark", "dark"]],
  ] as const)("with %s stored follows OS changes only for system", async (theme, seen) => {
    const os = fakeSystemScheme(false);
    storeTheme(theme);
    const { settled } = renderProvider();
    await settled();
    await waitFor(() => expect(root.dataset.theme).toBe(seen[0]));
    const after: string[] = [root.dataset.theme!];
    for (const dark of [true, false]) {
      act(() => os.set(dark));
      after.push(root.dataset.theme!);
      expect(schemeClasses()).toEqual([root.dataset.theme]);
    }
    expect(after).toEqual(seen);
    expect(os.listening()).toBe(theme === "system" ? 1 : 0);
  });

  it("stops following the OS when the theme leaves system and when it unmounts", async () => {
    const os = fakeSystemScheme(true);
    storeTheme("system");
    const { settled, unmount } = renderProvider();
    await settled();
    expect(os.listening()).toBe(1);
    act(() => native.emit(THEME_CHANGED_EVENT, { theme: "light" }));
    await waitFor(() => expect(root.dataset.theme).toBe("light"));
    expect(os.listening()).toBe(0);
    act(() => native.emit(THEME_CHANGED_EVENT, { theme: "system" }));
    await waitFor(() => expect(root.dataset.theme).toBe("dark"));
    unmount();
    expect(os.listening()).toBe(0);
  });

  it("follows theme-changed and store changes without reading the store again", async () => {
    fakeSystemScheme(false);
    storeTheme("light");
    const { settled } = renderProvider();
    await settled();
    // The provider and the probe each follow the event and the store.
    await waitFor(() => expect(native.callsOf("plugin:event|listen")).toHaveLength(4));
    const reads = native.callsOf("plugin:store|get").length;

    act(() => native.emit(THEME_CHANGED_EVENT, { theme: "dark" }));
    await waitFor(() => expect(root.dataset.theme).toBe("dark"));
    // A payload without a known theme changes nothing.
    act(() => native.emit(THEME_CHANGED_EVENT, { theme: "sepia" }));
    act(() => native.emit(THEME_CHANGED_EVENT, null));
    // Written by another page (or natively) into the shared store.
    act(() => native.stores.setNative("theme.json", "theme", "light"));
    await waitFor(() => expect(root.dataset.theme).toBe("light"));
    act(() => void native.stores.deleteNative("theme.json", "theme"));
    await waitFor(() => expect(screen.getByTestId("theme").textContent).toBe("system"));

    expect(native.callsOf("plugin:store|get")).toHaveLength(reads);
  });

  it("keeps system and reports the error when the store cannot be read", async () => {
    fakeSystemScheme(true);
    storeTheme("light");
    native.fail("plugin:store|get", "store unreadable");
    renderProvider();
    await waitFor(() => expect(screen.getByTestId("theme").dataset.error).toBe("true"));
    expect(screen.getByTestId("theme").textContent).toBe("system");
    expect(schemeClasses()).toEqual(["dark"]);
  });
});

describe("theme hook", () => {
  it("makes a stored theme current and tells the other pages", async () => {
    storeTheme("system");
    const { result } = renderPageHook(() => useTheme());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    await act(() => result.current.setTheme("dark"));
    // The cache tells its users on the next tick.
    await waitFor(() => expect(result.current.theme).toBe("dark"));
    expect(native.stores.saved("theme.json")?.theme).toBe("dark");
    expect(native.callsOf("plugin:event|emit").map((c) => c.args)).toEqual([
      { event: "theme-changed", payload: { theme: "dark" } },
    ]);
  });

  it("reports the error and tells no page when saving fails", async () => {
    storeTheme("light");
    const { result } = renderPageHook(() => useTheme());
    await waitFor(() => expect(result.current.theme).toBe("light"));
    native.fail("plugin:store|save", "disk full");
    await act(() => expect(result.current.setTheme("dark")).rejects.toBe("disk full"));
    await waitFor(() => expect(result.current.setThemeError).toBe("disk full"));
    expect(native.callsOf("plugin:event|emit")).toHaveLength(0);
  });

  it("a theme chosen in one page reaches another page's provider at once", async () => {
    fakeSystemScheme(false);
    storeTheme("light");
    // Two pages: each with its own query cache, sharing the native side.
    const settings = renderPageHook(() => useTheme(), { client: createTestQueryClient() });
    render(
      <PageQueryProvider client={createTestQueryClient()}>
        <ThemeProvider>
          <Probe />
        </ThemeProvider>
      </PageQueryProvider>,
    );
    await waitFor(() => expect(root.dataset.theme).toBe("light"));
    await waitFor(() => expect(settings.result.current.isLoading).toBe(false));
    await act(() => settings.result.current.setTheme("dark"));
    await waitFor(() => expect(root.dataset.theme).toBe("dark"));
  });
});
