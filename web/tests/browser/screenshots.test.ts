// Pictures of the main window, the prompt window's views and the minimal
// indicator, in both schemes and both languages, for docs/screenshots/. Not
// part of the suite:
//   BREVANO_SCREENSHOTS=1 npx vitest run --config tests/browser/vitest.config.ts tests/browser/screenshots.test.ts
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import type { NativeCall } from "../../src/test/native-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { startBrowserApp, type BrowserApp } from "./harness";

const OUT = resolve(import.meta.dirname, "../../../docs/screenshots");
const enabled = process.env.BREVANO_SCREENSHOTS === "1";

let app: BrowserApp;
beforeAll(async () => {
  if (!enabled) return;
  mkdirSync(OUT, { recursive: true });
  app = await startBrowserApp(inject("distDir"));
  app.native.db.run(
    `INSERT INTO prompts (id, name, prompt, "order", show_diff, created_at, updated_at)
     VALUES ('fix', 'Fix grammar', 'Fix: {{input}}', 0, 1, 1, 1), ('sum', 'Summarise', 'Sum: {{input}}', 1, 0, 2, 2)`,
  );
});
afterAll(() => app?.close());

const INPUT = "Their going to the libary tomorow, weather or not it rains.";
const ANSWER = `Here is the corrected sentence:

> They're going to the library tomorrow, whether or not it rains.

**Changes**
- *Their* → *They're*
- *libary* → *library*, *tomorow* → *tomorrow*

\`\`\`python
print("whether or not")
\`\`\``;
const FIXED = "They're going to the library tomorrow, whether or not it rains.";

async function openPage(scheme: "light" | "dark", language: "en" | "de"): Promise<{ page: Page; streams: number[]; token: () => string }> {
  app.native.reset();
  // The stores outlive pages, as in the application: change the open ones.
  const put = (file: string, key: string, value: unknown) => app.native.stores.set(app.native.stores.open(file), key, value);
  put("theme.json", "theme", scheme);
  put("language.json", "language", language);
  put("language.json", "initialized", true);
  put("settings.json", "SOUND_ENABLED", false);
  const streams: number[] = [];
  let pageToken = "";
  app.native.answer("take_pending_prompt", null);
  app.native.answer("stream_llm", (args: Record<string, unknown>, call: NativeCall) => {
    streams.push(Number(String(args.onMessage).slice("__CHANNEL__:".length)));
    pageToken = call.page ?? "";
    return `req-${streams.length}`;
  });
  const { page } = await app.open("/prompt.html");
  await page.setViewportSize({ width: 704, height: 600 });
  await page.emulateMedia({ colorScheme: scheme });
  await expect.poll(() => app.native.callsOf("take_pending_prompt").length).toBe(1);
  return { page, streams, token: () => pageToken };
}

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400);
  await page.locator(".loading-shell").first().screenshot({ path: resolve(OUT, `${name}.png`), animations: "disabled" });
}

describe.skipIf(!enabled)("prompt window screenshots", () => {
  for (const scheme of ["light", "dark"] as const) {
    for (const language of ["en", "de"] as const) {
      it(`${scheme} ${language}`, async () => {
        // Input view with a selected-text context.
        let { page } = await openPage(scheme, language);
        app.native.emit("open_prompt", { prompt_id: "", source: "manual", content: INPUT, content_source: "selection", minimal_mode: false });
        await page.locator("textarea").first().waitFor();
        await shoot(page, `prompt-input-${scheme}-${language}`);
        await page.close();

        // Result view (Markdown) and diff view.
        for (const prompt of ["sum", "fix"] as const) {
          const opened = await openPage(scheme, language);
          page = opened.page;
          app.native.emit("open_prompt", { prompt_id: prompt, source: "clipboard", content: INPUT, content_source: "selection", minimal_mode: false });
          await expect.poll(() => opened.streams.length).toBe(1);
          const text = prompt === "fix" ? FIXED : ANSWER;
          const deliver = (index: number, message: unknown) =>
            page.evaluate(
              (t) => window.__BREVANO_IPC__!.deliver(t),
              JSON.stringify({ kind: "channel", page: opened.token(), id: opened.streams[0], index, message }),
            );
          await deliver(0, { event: "Token", data: { delta: text } });
          await deliver(1, { event: "Complete", data: { text, stats: { tokens: { total: 3, input: 1, output: 2 }, duration: 900 } } });
          await page.getByTestId("result-body").waitFor();
          await shoot(page, prompt === "fix" ? `prompt-diff-${scheme}-${language}` : `prompt-result-${scheme}-${language}`);
          await page.close();
        }
      });
    }
  }

  it("minimal indicator", async () => {
    const { page } = await app.open("/minimal-indicator.html");
    await page.setViewportSize({ width: 200, height: 60 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: resolve(OUT, "minimal-indicator-processing.png"), omitBackground: true });
    app.native.emit("minimal-error", null);
    await page.waitForTimeout(300);
    await page.screenshot({ path: resolve(OUT, "minimal-indicator-error.png"), omitBackground: true });
    await page.close();
  });

  it("main window", async () => {
    app.native.reset();
    app.native.answer("plugin:app|version", "2.0.0");
    app.native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", { version: "2.1.0", body: null, date: null, channel: "stable" });
    app.native.stores.setNative("language.json", "initialized", true);
    for (const language of ["en", "de"]) {
      for (const theme of ["light", "dark"]) {
        app.native.stores.setNative("language.json", "language", language);
        app.native.stores.setNative("theme.json", "theme", theme);
        const { page, problems } = await app.open("/");
        await page.setViewportSize({ width: 1000, height: 680 });
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        await page.getByRole("button", { name: /v2\.1\.0/ }).waitFor();
        await page.waitForTimeout(300);
        await page.screenshot({ path: resolve(OUT, `main-${theme}-${language}.png`) });
        expect(problems.errors).toEqual([]);
        await page.close();
      }
    }
  });
});
