import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../test/fake-bridge";
import type { LanguageHook } from "./language";

// React warns about act() outside a test environment unless told.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const RID = 7;

// The language module keeps its store handle and cached read for the page's
// lifetime, so every test loads a fresh page: new bridge, module and translator.
async function loadPage() {
  vi.resetModules();
  const { installFakeBridge } = await import("../test/fake-bridge");
  const language = await import("./language");
  const { i18n } = await import(".");
  const bridge = installFakeBridge();
  return { bridge, language, i18n };
}

let bridge: FakeBridge | undefined;

afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  Reflect.deleteProperty(navigator, "language");
});

function setBrowserLanguage(value: string): void {
  Object.defineProperty(navigator, "language", { configurable: true, get: () => value });
}

interface NativeStore {
  contents: Record<string, unknown>;
  /** What the last save wrote to the file. */
  saved: Record<string, unknown> | undefined;
  /** Writes, saves and the other steps of a change, in order. */
  steps: string[];
}

// Stands in for language.json as native holds it. Defaults given at open are
// ignored, as when native opened the file first.
function serveStore(
  fake: FakeBridge,
  initial: Record<string, unknown>,
  getDelay?: (key: string) => number | undefined,
): NativeStore {
  const store: NativeStore = { contents: { ...initial }, saved: undefined, steps: [] };
  const checked = (args: Record<string, unknown> | undefined, answer: () => unknown) =>
    args?.rid === RID ? { result: answer() } : { error: `Invalid store resource id: ${String(args?.rid)}` };
  fake.handle("plugin:store|load", { result: RID });
  fake.handle("plugin:store|get", ({ args }) => ({
    ...checked(args, () => {
      const key = args!.key as string;
      return key in store.contents ? [store.contents[key], true] : [null, false];
    }),
    delay: getDelay?.(args!.key as string),
  }));
  fake.handle("plugin:store|set", ({ args }) =>
    checked(args, () => {
      store.steps.push(`set ${String(args!.key)}=${JSON.stringify(args!.value)}`);
      store.contents[args!.key as string] = args!.value;
      return null;
    }),
  );
  fake.handle("plugin:store|save", ({ args }) =>
    checked(args, () => {
      store.steps.push("save");
      store.saved = structuredClone(store.contents);
      return null;
    }),
  );
  return store;
}

const wait = (ms = 0) => act(() => new Promise<void>((resolve) => setTimeout(resolve, ms)));

function render(node: ReactNode): { unmount(): void } {
  const root = createRoot(document.createElement("div"));
  act(() => root.render(node));
  return { unmount: () => act(() => root.unmount()) };
}

describe("language store", () => {
  it("detects the language on first use, stores it as initialized and saves", async () => {
    const cases: Array<[initial: Record<string, unknown>, browser: string, expected: string]> = [
      [{}, "de-AT", "de"],
      [{}, "fr", "en"],
      [{}, "EN-us", "en"],
      [{}, "DE", "de"],
      [{}, "de-li", "de"],
      [{}, "deu", "en"],
      [{}, "en-GB", "en"],
      [{}, "", "en"],
      // Not yet initialized: what is stored does not count.
      [{ language: "de", initialized: false }, "fr-FR", "en"],
      [{ language: "en", initialized: "yes" }, "de-DE", "de"],
    ];
    for (const [initial, browser, expected] of cases) {
      const page = await loadPage();
      bridge = page.bridge;
      const store = serveStore(page.bridge, initial);
      setBrowserLanguage(browser);

      const label = `${JSON.stringify(initial)} with ${JSON.stringify(browser)}`;
      expect(await page.language.getLanguage(), label).toBe(expected);
      expect(store.saved, label).toEqual({ language: expected, initialized: true });
      bridge.uninstall();
    }
  });

  it("returns the stored language on later reads without detecting again", async () => {
    const cases: Array<[initial: Record<string, unknown>, expected: string]> = [
      [{ language: "de", initialized: true }, "de"],
      [{ language: "en", initialized: true }, "en"],
      [{ initialized: true }, "en"],
      [{ language: 5, initialized: true }, "en"],
    ];
    for (const [initial, expected] of cases) {
      const page = await loadPage();
      bridge = page.bridge;
      const store = serveStore(page.bridge, initial);
      setBrowserLanguage("de-DE");

      expect(await page.language.getLanguage(), JSON.stringify(initial)).toBe(expected);
      expect(store.steps, JSON.stringify(initial)).toEqual([]);
      bridge.uninstall();
    }
  });

  it("keeps the detected language when the browser language changes later", async () => {
    const page = await loadPage();
    bridge = page.bridge;
    const store = serveStore(page.bridge, {});
    setBrowserLanguage("de-AT");
    expect(await page.language.getLanguage()).toBe("de");
    setBrowserLanguage("en-US");
    expect(await page.language.getLanguage()).toBe("de");
    expect(store.steps).toEqual(['set language="de"', "set initialized=true", "save"]);
  });

  it("opens language.json once per page, and calls made during the open share it", async () => {
    const page = await loadPage();
    bridge = page.bridge;
    serveStore(page.bridge, { language: "en", initialized: true });
    page.bridge.handle("plugin:store|load", { result: RID, delay: 20 });

    await Promise.all([page.language.getLanguage(), page.language.getLanguage(), page.language.setLanguage("de")]);
    expect(await page.language.getLanguage()).toBe("de");

    expect(page.bridge.callsOf("plugin:store|load").map((c) => c.args)).toEqual([
      { path: "language.json", options: { defaults: { language: "en", initialized: false } } },
    ]);
  });

  it("tries the open again after a failed one", async () => {
    const page = await loadPage();
    bridge = page.bridge;
    serveStore(page.bridge, { language: "de", initialized: true });
    page.bridge.handle("plugin:store|load", { error: "Permission denied" });
    await expect(page.language.getLanguage()).rejects.toBe("Permission denied");

    page.bridge.handle("plugin:store|load", { result: RID });
    expect(await page.language.getLanguage()).toBe("de");
    expect(page.bridge.callsOf("plugin:store|load")).toHaveLength(2);
  });

  it("setLanguage writes and saves only the language", async () => {
    const page = await loadPage();
    bridge = page.bridge;
    const store = serveStore(page.bridge, { language: "en", initialized: true, other: 1 });
    await page.language.setLanguage("de");
    expect(store.saved).toEqual({ language: "de", initialized: true, other: 1 });
    expect(page.i18n.language).toBe("en");
    expect(page.bridge.callsOf("set_i18n_language")).toEqual([]);
  });
});

describe("changing the language", () => {
  // The store steps, the translator switch and the native call on one line.
  async function pageWithSteps(failing?: string) {
    const page = await loadPage();
    bridge = page.bridge;
    const store = serveStore(page.bridge, { language: "en", initialized: true });
    page.i18n.on("languageChanged", (lng: string) => store.steps.push(`translator ${lng}`));
    page.bridge.handle("set_i18n_language", ({ args }) => {
      store.steps.push(`set_i18n_language ${JSON.stringify(args)}`);
      return {};
    });
    if (failing) page.bridge.handle(failing, { error: `${failing} failed` });
    return { ...page, store };
  }

  it("stores and saves, switches this page, then tells native", async () => {
    const { language, store, i18n } = await pageWithSteps();
    await language.changeLanguage("de");
    expect(store.steps).toEqual(['set language="de"', "save", "translator de", 'set_i18n_language {"language":"de"}']);
    expect(store.saved).toEqual({ language: "de", initialized: true });
    expect(i18n.language).toBe("de");
  });

  it("rejects with the failing step's text; the steps before it stay done", async () => {
    const cases: Array<[failing: string, stepsDone: string[], translator: string]> = [
      ["plugin:store|set", [], "en"],
      ["plugin:store|save", ['set language="de"'], "en"],
      ["set_i18n_language", ['set language="de"', "save", "translator de"], "de"],
    ];
    for (const [failing, stepsDone, translator] of cases) {
      const { language, store, i18n } = await pageWithSteps(failing);
      await expect(language.changeLanguage("de"), failing).rejects.toBe(`${failing} failed`);
      expect(store.steps, failing).toEqual(stepsDone);
      expect(i18n.language, failing).toBe(translator);
      bridge!.uninstall();
    }
  });
});

describe("language hook", () => {
  async function mountHook(
    initial: Record<string, unknown>,
    getDelay?: (key: string) => number | undefined,
    prepare?: (fake: FakeBridge) => void) {
    const page = await loadPage();
    bridge = page.bridge;
    const store = serveStore(page.bridge, initial, getDelay);
    prepare?.(page.bridge);
    const seen: { hook?: LanguageHook } = {};
    function Probe() {
      seen.hook = page.language.useLanguage();
      return null;
    }
    const view = render(<Probe />);
    return { ...page, store, view, current: () => seen.hook! };
  }

  it('reports "en" until the read is done, then the stored language, and switches the page to it', async () => {
    const { current, i18n, view } = await mountHook({ language: "de", initialized: true }, () => 20);
    expect(current().language).toBe("en");
    expect(current().supportedLanguages).toEqual([
      { code: "en", name: "English" },
      { code: "de", name: "Deutsch" },
    ]);

    // The read takes 20 ms; allow for a loaded machine instead of a fixed sleep.
    await vi.waitFor(() => expect(current().language).toBe("de"), { timeout: 2000, interval: 10 });
    expect(i18n.language).toBe("de");
    view.unmount();
  });

  it("stays on the current language when the store cannot be read", async () => {
    const { current, i18n, view } = await mountHook({ language: "de", initialized: true }, undefined, (fake) =>
      fake.handle("plugin:store|get", { error: "No such file or directory" }),
    );
    await wait(10);
    expect(current().language).toBe("en");
    expect(i18n.language).toBe("en");
    view.unmount();
  });

  it("changeLanguage is pending while it runs and takes the new language on success only", async () => {
    const { current, i18n, view } = await mountHook({ language: "en", initialized: true });
    await wait();
    bridge!.handle("set_i18n_language", { delay: 20 });

    let change!: Promise<void>;
    act(() => {
      change = current().changeLanguage("de");
    });
    expect(current().isPending).toBe(true);
    await act(() => change);
    expect(current()).toMatchObject({ language: "de", isPending: false });

    bridge!.handle("set_i18n_language", { error: "tray rebuild failed" });
    await act(() => expect(current().changeLanguage("en")).rejects.toBe("tray rebuild failed"));
    // The store and this page already switched; the reported language did not.
    expect(current()).toMatchObject({ language: "de", isPending: false });
    expect(i18n.language).toBe("en");
    view.unmount();
  });

  it("keeps a change made while the mount read was still on its way", async () => {
    // The read of `language` answers with what was stored before the change.
    const { current, i18n, view } = await mountHook({ language: "en", initialized: true }, (key) =>
      key === "language" ? 30 : undefined,
    );
    await wait(5);
    await act(() => current().changeLanguage("de"));
    // The read takes 20 ms; allow for a loaded machine instead of a fixed sleep.
    await vi.waitFor(() => expect(current().language).toBe("de"), { timeout: 2000, interval: 10 });
    expect(i18n.language).toBe("de");
    view.unmount();
  });
});

describe("language listener hook", () => {
  async function mountListener(initial: Record<string, unknown>, getDelay?: (key: string) => number | undefined) {
    const page = await loadPage();
    bridge = page.bridge;
    serveStore(page.bridge, initial, getDelay);
    function Root() {
      page.language.useLanguageListener();
      return null;
    }
    const view = render(<Root />);
    return { ...page, view };
  }

  it("applies the stored language at mount, follows language-changed and stops at unmount", async () => {
    const { i18n, view } = await mountListener({ language: "de", initialized: true });
    await wait();
    expect(i18n.language).toBe("de");

    await act(async () => bridge!.emitEvent("language-changed", "en"));
    expect(i18n.language).toBe("en");
    await act(async () => bridge!.emitEvent("language-changed", "de"));
    expect(i18n.language).toBe("de");

    view.unmount();
    expect(bridge!.callsOf("plugin:event|unlisten")).toHaveLength(1);
    await act(async () => bridge!.emitEvent("language-changed", "en"));
    expect(i18n.language).toBe("de");
  });

  it("lets an event that arrives before the mount read win over that read", async () => {
    const { i18n, view } = await mountListener({ language: "de", initialized: true }, () => 20);
    await act(async () => bridge!.emitEvent("language-changed", "en"));
    await wait(50);
    expect(i18n.language).toBe("en");
    view.unmount();
  });
});
