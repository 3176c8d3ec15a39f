// Serves a production page build on 127.0.0.1 the way the application's
// scheme handler serves its embedded assets (src/framework/assets.cpp): the
// same path fallbacks, MIME types and, for HTML, the content security policy
// of config/app.json with the script hashes tools/gen_assets.cpp computes.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join, relative, resolve, sep } from "node:path";

const REPO = resolve(import.meta.dirname, "../../..");

/** The maker's web origin the build puts into the policy (the CMake default). */
export function serviceOrigin(): string {
  const cmake = readFileSync(join(REPO, "CMakeLists.txt"), "utf8");
  const origin = /set\(BREVANO_SERVICE_ORIGIN "([^"]+)"/.exec(cmake)?.[1];
  if (!origin) throw new Error("BREVANO_SERVICE_ORIGIN not found in CMakeLists.txt");
  return origin;
}

/** The configured policy with the build settings filled in. */
export function configuredPolicy(): string {
  const config = JSON.parse(readFileSync(join(REPO, "config/app.json"), "utf8")) as { security: { csp: string } };
  return config.security.csp.replaceAll("@BREVANO_SERVICE_ORIGIN@", serviceOrigin());
}

const scriptHash = (bytes: Buffer | string) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;

const isSpace = (c: string | undefined) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f";

// The opening tag's attributes from `i` (just past "<script"): where its
// content starts, and whether one attribute is named src.
function scanScriptTag(html: string, i: number): { bodyStart: number; hasSrc: boolean } | undefined {
  let hasSrc = false;
  while (i < html.length) {
    while (i < html.length && (isSpace(html[i]) || html[i] === "/")) i++;
    if (i >= html.length) break;
    if (html[i] === ">") return { bodyStart: i + 1, hasSrc };
    const nameStart = i;
    while (i < html.length && !isSpace(html[i]) && html[i] !== "=" && html[i] !== ">" && !(html[i] === "/" && i > nameStart)) i++;
    if (html.slice(nameStart, i).toLowerCase() === "src") hasSrc = true;
    while (i < html.length && isSpace(html[i])) i++;
    if (html[i] === "=") {
      i++;
      while (i < html.length && isSpace(html[i])) i++;
      if (html[i] === '"' || html[i] === "'") {
        const close = html.indexOf(html[i]!, i + 1);
        if (close < 0) return undefined;
        i = close + 1;
      } else {
        while (i < html.length && !isSpace(html[i]) && html[i] !== ">") i++;
      }
    }
  }
  return undefined;
}

/** Hashes of a page's inline scripts, in document order, over the exact text inside each element. */
export function inlineScriptHashes(html: string): string[] {
  const hashes: string[] = [];
  const lower = html.toLowerCase();
  let i = 0;
  while ((i = html.indexOf("<", i)) >= 0) {
    if (html.startsWith("<!--", i)) {
      const close = html.indexOf("-->", i + 4);
      if (close < 0) break;
      i = close + 3;
      continue;
    }
    const after = i + 7;
    if (!lower.startsWith("<script", i) || after >= html.length || !(isSpace(html[after]) || html[after] === ">" || html[after] === "/")) {
      i++;
      continue;
    }
    const tag = scanScriptTag(html, after);
    if (!tag) throw new Error("unterminated <script> tag");
    let end = tag.bodyStart;
    const ends = (at: number) =>
      lower.startsWith("</script", at) &&
      (at + 8 === html.length || isSpace(html[at + 8]) || html[at + 8] === ">" || html[at + 8] === "/");
    while ((end = html.indexOf("<", end)) >= 0 && !ends(end)) end++;
    if (end < 0) throw new Error("<script> without </script>");
    if (!tag.hasSrc) hashes.push(scriptHash(Buffer.from(html.slice(tag.bodyStart, end), "utf8")));
    i = end;
  }
  return hashes;
}

/** The policy with the hashes appended to the first script-src, written back in canonical form. */
export function buildPagePolicy(configured: string, hashes: string[]): string {
  const directives = configured
    .split(";")
    .map((part) => part.split(/[ \t\n\r\f]+/).filter(Boolean))
    .filter((tokens) => tokens.length > 0);
  const scriptSrc = directives.find((tokens) => tokens[0]!.toLowerCase() === "script-src");
  scriptSrc?.push(...hashes);
  return directives.map((tokens) => tokens.join(" ")).join("; ");
}

const MIME: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  mjs: "text/javascript",
  css: "text/css",
  svg: "image/svg+xml",
  json: "application/json",
  woff2: "font/woff2",
  woff: "font/woff",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  png: "image/png",
  ico: "image/x-icon",
  txt: "text/plain",
};

function mimeTypeFor(key: string): string {
  const name = key.slice(key.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return MIME[dot < 0 ? "" : name.slice(dot + 1)] ?? "application/octet-stream";
}

function listFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));
}

export interface AssetTable {
  assets: Map<string, Buffer>;
  /** Hashes of every .js file: any page may load any script of the build. */
  scriptHashes: string[];
  /** Per HTML key, the hashes of its inline scripts. */
  pageHashes: Map<string, string[]>;
}

/** The build as the native side embeds it: keys "/relative/path", exact bytes. */
export function loadAssetTable(distDir: string): AssetTable {
  const assets = new Map<string, Buffer>();
  for (const file of listFiles(distDir).sort()) {
    assets.set(`/${relative(distDir, file).split(sep).join("/")}`, readFileSync(file));
  }
  const keys = [...assets.keys()];
  return {
    assets,
    scriptHashes: keys.filter((k) => k.endsWith(".js")).map((k) => scriptHash(assets.get(k)!)),
    pageHashes: new Map(
      keys.filter((k) => k.endsWith(".html")).map((k) => [k, inlineScriptHashes(assets.get(k)!.toString("utf8"))]),
    ),
  };
}

export interface ServedAsset {
  key: string;
  body: Buffer;
  mimeType: string;
  contentSecurityPolicy?: string;
}

/** Looks a request path up: the path, then + ".html", then + "/index.html", then "/index.html". */
export function serveAsset(table: AssetTable, requestPath: string, policy: string): ServedAsset | undefined {
  let path = requestPath.endsWith("/") ? requestPath.slice(0, -1) : requestPath;
  // Like the native side: %XX decoded to bytes, then read as UTF-8 with replacement.
  path = Buffer.from(
    path.replace(/%([0-9A-Fa-f]{2})/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16))),
    "latin1",
  ).toString("utf8");
  if (path === "") path = "index.html";
  else if (path.startsWith("/")) path = path.slice(1);

  for (const key of [`/${path}`, `/${path}.html`, `/${path}/index.html`, "/index.html"]) {
    const body = table.assets.get(key);
    if (!body) continue;
    const served: ServedAsset = { key, body, mimeType: mimeTypeFor(key) };
    if (key.endsWith(".html")) {
      served.contentSecurityPolicy = buildPagePolicy(policy, [...table.scriptHashes, ...(table.pageHashes.get(key) ?? [])]);
    }
    return served;
  }
  return undefined;
}

export interface AssetServer {
  /** "http://127.0.0.1:<port>" */
  origin: string;
  table: AssetTable;
  close(): Promise<void>;
}

export async function startAssetServer(distDir: string): Promise<AssetServer> {
  const table = loadAssetTable(distDir);
  const policy = configuredPolicy();
  const server: Server = createServer((request, response) => {
    const path = (request.url ?? "/").split(/[?#]/)[0]!;
    const served = serveAsset(table, path, policy);
    if (!served) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
      return;
    }
    const headers: Record<string, string> = { "Content-Type": served.mimeType, "Cache-Control": "no-store" };
    if (served.contentSecurityPolicy) headers["Content-Security-Policy"] = served.contentSecurityPolicy;
    response.writeHead(200, headers).end(served.body);
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    table,
    close: () => new Promise((done) => server.close(() => done())),
  };
}
