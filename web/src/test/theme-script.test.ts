import { afterEach, describe, expect, it, vi } from "vitest";
import indexHtml from "../../index.html?raw";
import indicatorHtml from "../../minimal-indicator.html?raw";
import promptHtml from "../../prompt.html?raw";

// The native side pins these inline scripts by hash in the page CSP, so
// they must stay the only inline scripts and keep the agreed texts.
const pages = { index: indexHtml, prompt: promptHtml, "minimal-indicator": indicatorHtml };

function inlineScripts(html: string): string[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  return [...doc.querySelectorAll("script:not([src])")].map((s) => s.textContent ?? "");
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.className = "";
});

describe("theme script", () => {
  it("is the one inline script, in the head, shared by prompt and indicator only", () => {
    for (const html of Object.values(pages)) {
      const doc = new DOMParser().parseFromString(html, "text/html");
      expect(doc.querySelectorAll("script:not([src])")).toHaveLength(1);
      expect(doc.head.querySelector("script:not([src])")?.hasAttribute("type")).toBe(false);
    }
    const [[index], [prompt], [indicator]] = [indexHtml, promptHtml, indicatorHtml].map(inlineScripts);
    expect(prompt).toBe(indicator);
    expect(index).not.toBe(prompt);
  });

  it.each(Object.keys(pages).flatMap((page) => [[page, true], [page, false]] as const))(
    "%s page: dark=%s sets exactly one theme class",
    (page, dark) => {
      vi.stubGlobal("matchMedia", (query: string) => ({ matches: dark && query === "(prefers-color-scheme: dark)" }));
      document.documentElement.className = "light dark keep";
      new Function(inlineScripts(pages[page as keyof typeof pages])[0])();
      expect([...document.documentElement.classList].sort()).toEqual([dark ? "dark" : "light", "keep"].sort());
    },
  );
});
