import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { inlineScriptHashes } from "./asset-server";
import { cspViolations, startBrowserApp, type BrowserApp } from "./harness";

let app: BrowserApp;
beforeAll(async () => {
  app = await startBrowserApp(inject("distDir"));
});
afterAll(() => app?.close());

const settle = () => new Promise((r) => setTimeout(r, 300));

describe("production build", () => {
  it("gives each page exactly one inline script, the theme script, and serves it under a policy that pins it", async () => {
    for (const key of ["/index.html", "/prompt.html", "/minimal-indicator.html"]) {
      const html = app.server.table.assets.get(key)!.toString("utf8");
      expect(inlineScriptHashes(html), key).toHaveLength(1);
    }
    const response = await fetch(app.url("/prompt"));
    const policy = response.headers.get("content-security-policy")!;
    const html = await response.text();
    expect(html).toContain("<title>Brevano Prompt</title>");
    expect(policy).toContain(inlineScriptHashes(html)[0]!);
    expect(policy).toMatch(/^default-src 'self' .*; script-src 'self' 'sha256-/);
  });
});

describe("main page", () => {
  it("loads with no console errors and no content-policy violations", async () => {
    app.native.answer("plugin:app|version", "1.2.3");
    const { page, problems } = await app.open("/");
    await expect.poll(() => app.native.calls.length).toBeGreaterThan(0);
    await settle();
    expect(await page.locator("#root").evaluate((root) => root.childElementCount)).toBeGreaterThan(0);
    expect(problems.errors).toEqual([]);
    expect(await cspViolations(page)).toEqual([]);
    await page.close();
  });
});

describe("network", () => {
  it("lets a page read OpenRouter from fixtures and nothing else off the machine", async () => {
    const { page } = await app.open("/");
    const answers = await page.evaluate(async () => {
      const read = (url: string) =>
        fetch(url).then(
          async (r) => [r.status, await r.json()] as const,
          (e: unknown) => ["refused", String(e)] as const,
        );
      return {
        models: await read("https://openrouter.ai/api/v1/models"),
        endpoints: await read("https://openrouter.ai/api/v1/models/openai/gpt-4o-mini/endpoints"),
        elsewhere: await read("https://brevano.app/api/update"),
      };
    });
    expect(answers.models[0]).toBe(200);
    expect((answers.models[1] as { data: unknown[] }).data).toHaveLength(3);
    expect(answers.endpoints[0]).toBe(200);
    expect(answers.elsewhere[0]).toBe("refused");
    await page.close();
  });
});

describe("native state", () => {
  it("reaches the page after a reload: the stored language is read, not detected again", async () => {
    app.native.stores.setNative("language.json", "language", "de");
    app.native.stores.setNative("language.json", "initialized", true);
    const { page, problems } = await app.open("/prompt.html");

    const languageReads = () =>
      app.answered.filter(({ call }) => call.sink === page && call.cmd === "plugin:store|get" && call.args?.key === "language");
    await expect.poll(() => languageReads().length).toBeGreaterThan(0);
    await settle();
    const beforeReload = languageReads().length;
    expect(new Set(languageReads().map((a) => JSON.stringify(a.result)))).toEqual(new Set(['["de",true]']));

    // Changed natively while the page is away; the store lives on in native.
    app.native.stores.setNative("language.json", "language", "en");
    await page.reload({ waitUntil: "load" });
    await expect.poll(() => languageReads().length).toBeGreaterThan(beforeReload);
    await settle();
    expect(languageReads().slice(beforeReload).map((a) => a.result)).toContainEqual(["en", true]);
    expect(languageReads().slice(beforeReload).every((a) => JSON.stringify(a.result) === '["en",true]')).toBe(true);
    await settle();
    expect(app.native.callsOf("plugin:store|set").filter((c) => c.sink === page)).toEqual([]);
    expect(problems.errors).toEqual([]);
    expect(await cspViolations(page)).toEqual([]);
    await page.close();
  });

  it("reaches a live page through store://change, addressed to its current document", async () => {
    const { page } = await app.open("/prompt.html");
    type Seen = { page: string; event: string; payload: unknown };
    // Watches what native delivers, and registers for the event the way the bridge does.
    const token = await page.evaluate(async () => {
      const ipc = window.__BREVANO_IPC__!;
      const seen: Seen[] = ((window as unknown as { __seen: Seen[] }).__seen = []);
      const deliver = ipc.deliver.bind(ipc);
      ipc.deliver = (text: string) => {
        seen.push(JSON.parse(text) as Seen);
        deliver(text);
      };
      const listen = { event: "store://change", target: { kind: "Any" }, handler: 9999 };
      await window.webkit!.messageHandlers!.brevano!.postMessage(
        JSON.stringify({ cmd: "plugin:event|listen", page: ipc.token, args: listen }),
      );
      return ipc.token;
    });
    app.native.stores.setNative("loading-color.json", "config", { mode: "rainbow", hue: 40 });
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __seen: Seen[] }).__seen))
      .toContainEqual({
        kind: "event",
        page: token,
        event: "store://change",
        payload: expect.objectContaining({ key: "config", value: { mode: "rainbow", hue: 40 }, exists: true }),
      });
    await page.close();
  });
});
