import { expect, it } from "vitest";

// Only src/bridge/ may talk to WebKit or the delivery endpoint; everything
// else goes through its functions so the wire format lives in one place.
const FORBIDDEN = /\bwebkit\s*(\?\.|\.)\s*messageHandlers|window\s*(\?\.|\.)\s*webkit\b|\[\s*["'`]webkit["'`]\s*\]|__BREVANO_IPC__/;

const sources = import.meta.glob<string>("../**/*.{ts,tsx,js,jsx,mts,cts}", {
  query: "?raw",
  import: "default",
  eager: true,
});

const isTestCode = (path: string) => /\.test\.[^/]+$/.test(path) || path.startsWith("./");

it("keeps window.webkit and __BREVANO_IPC__ inside src/bridge/", () => {
  const files = Object.entries(sources);
  const bridgeHits = files.filter(([path, text]) => path.startsWith("../bridge/") && FORBIDDEN.test(text));
  // The pattern must find the bridge's own uses, or the scan proves nothing.
  expect(bridgeHits.length).toBeGreaterThan(0);
  expect(files.some(([path]) => path.startsWith("../pages/"))).toBe(true);

  const offenders = files
    .filter(([path, text]) => !path.startsWith("../bridge/") && !isTestCode(path) && FORBIDDEN.test(text))
    .map(([path]) => path);
  expect(offenders).toEqual([]);
});
