// Runs the production pages in Debian's Chromium against a fake native side
// that lives in this (the test) process, so its stores, database and keyring
// survive page reloads the way the real process outlives its pages.
//
// The page talks to native exactly as in the application: it posts
// `{cmd, page, args}` text to window.webkit.messageHandlers.brevano and native
// delivers events through window.__BREVANO_IPC__.deliver. Here the handler
// forwards over a Playwright binding, and deliveries are evaluated in the page.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type BrowserContext, type ConsoleMessage, type Page, type Route } from "playwright-core";
import { createNativeCore, type NativeCall, type NativeCore } from "../../src/test/native-core";
import { createDatabase } from "../../src/test/sqljs";
import { startAssetServer, type AssetServer } from "./asset-server";

export const CHROMIUM = process.env.BREVANO_CHROMIUM ?? "/usr/bin/chromium";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const FIXTURES = resolve(import.meta.dirname, "fixtures");

// Installed before any page script: the message handler the bridge looks for,
// and a record of content-policy violations.
const PAGE_INIT = `(() => {
  window.webkit = { messageHandlers: { brevano: { postMessage: async (text) => {
    const answer = await window.__brevanoNative(text);
    if ("error" in answer) throw new Error(answer.error);
    return answer.result;
  } } } };
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__cspViolations.push(e.violatedDirective + " " + (e.blockedURI || "inline") + " " + e.sourceFile + ":" + e.lineNumber);
  });
})();`;

export interface AnsweredCall {
  call: NativeCall;
  result?: unknown;
  error?: string;
}

export interface PageProblems {
  /** Console errors and uncaught exceptions, as text. */
  errors: string[];
}

export interface BrowserApp {
  native: NativeCore;
  /** Every call with what native answered, in order of arrival. */
  answered: AnsweredCall[];
  server: AssetServer;
  context: BrowserContext;
  /** Opens a page path ("/", "/prompt.html", ...) in a new tab and waits for it to load. */
  open(path: string): Promise<{ page: Page; problems: PageProblems }>;
  url(path: string): string;
  close(): Promise<void>;
}

function openRouterFixture(route: Route): Promise<void> {
  const { pathname } = new URL(route.request().url());
  const fixture =
    pathname === "/api/v1/models"
      ? "openrouter-models.json"
      : /^\/api\/v1\/models\/[^/]+\/[^/]+\/endpoints$/.test(pathname)
        ? "openrouter-endpoints.json"
        : undefined;
  // The page reads these cross-origin, so the fixture answers like the API: open to any origin.
  const headers = { "Access-Control-Allow-Origin": "*" };
  if (!fixture) return route.fulfill({ status: 404, headers, contentType: "application/json", body: '{"error":{"code":404}}' });
  return route.fulfill({ status: 200, headers, contentType: "application/json", body: readFileSync(join(FIXTURES, fixture)) });
}

export async function startBrowserApp(distDir: string): Promise<BrowserApp> {
  const server = await startAssetServer(distDir);
  const userDataDir = mkdtempSync(join(tmpdir(), "brevano-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });

  const answered: AnsweredCall[] = [];
  const native = createNativeCore({
    db: await createDatabase(),
    deliver: (sink, text) => {
      // A page that navigated away meanwhile drops it, as a dead page sink would.
      (sink as Page).evaluate((message) => window.__BREVANO_IPC__?.deliver(message), text).catch(() => {});
    },
  });

  await context.exposeBinding("__brevanoNative", async ({ page }, text: string) => {
    const request = JSON.parse(text) as Omit<NativeCall, "sink">;
    const call: NativeCall = { ...request, sink: page };
    const answer = native.respond(call);
    if (answer.delay) await new Promise((r) => setTimeout(r, answer.delay));
    if (answer.error !== undefined) {
      answered.push({ call, error: answer.error });
      return { error: answer.error };
    }
    answered.push({ call, result: answer.result });
    return { result: JSON.stringify(answer.result) };
  });
  await context.addInitScript(PAGE_INIT);

  // Nothing leaves the machine: OpenRouter answers from fixtures, the rest is refused.
  await context.route("https://openrouter.ai/**", openRouterFixture);
  await context.route(
    (url) => url.origin !== server.origin && url.hostname !== "openrouter.ai",
    (route) => route.abort("blockedbyclient"),
  );

  const url = (path: string) => new URL(path, server.origin).toString();
  return {
    native,
    answered,
    server,
    context,
    url,
    async open(path) {
      const page = await context.newPage();
      const problems: PageProblems = { errors: [] };
      page.on("console", (message: ConsoleMessage) => {
        if (message.type() === "error") problems.errors.push(`console: ${message.text()}`);
      });
      page.on("pageerror", (error) => problems.errors.push(`uncaught: ${error.message}`));
      await page.goto(url(path), { waitUntil: "load" });
      return { page, problems };
    },
    async close() {
      await context.close();
      await server.close();
      native.db.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/** The content-policy violations the page has seen since it loaded. */
export function cspViolations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __cspViolations: string[] }).__cspViolations);
}
