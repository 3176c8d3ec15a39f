import { describe, expect, it } from "vitest";
import {
  composeChosenText,
  composeFinalText,
  computeDiffParts,
  computeDiffPartsDeferred,
  SYNC_DIFF_LIMIT,
  toggleRejection,
  type DiffAlgorithm,
  type DiffPart,
} from "./diff-parts";

// [value, kind] per part, kind "+", "-" or "=", for compact expectations.
const shape = (parts: readonly DiffPart[]) =>
  parts.map((p) => [p.value, p.added ? "+" : p.removed ? "-" : "="] as const);
const ids = (parts: readonly DiffPart[]) => parts.map((p) => p.id);
const tokenCount = (text: string, algorithm: DiffAlgorithm) => {
  const parts = computeDiffParts("", text, algorithm);
  return parts.length === 0 ? 0 : parts[0].count;
};

describe("parts", () => {
  it("numbers parts and names their ids by kind", () => {
    const parts = computeDiffParts("abc", "axc", "char");
    expect(shape(parts)).toEqual([
      ["a", "="],
      ["b", "-"],
      ["x", "+"],
      ["c", "="],
    ]);
    expect(ids(parts)).toEqual(["0-keep", "1-rem", "2-add", "3-keep"]);
    expect(parts.map((p) => p.index)).toEqual([0, 1, 2, 3]);
    expect(parts.some((p) => p.added && p.removed)).toBe(false);
  });

  it.each<[string, string, string, DiffAlgorithm, [string, string][]]>([
    ["identical texts", "same text", "same text", "word", [["same text", "="]]],
    ["empty old text", "", "all new", "word", [["all new", "+"]]],
    ["empty result", "all old", "", "char", [["all old", "-"]]],
    ["both empty", "", "", "char", []],
    ["doubled space", "Hello  world", "Hello world", "word", [["Hello", "="], ["  ", "-"], [" ", "+"], ["world", "="]]],
    ["space to tab", "a b", "a\tb", "word", [["a", "="], [" ", "-"], ["\t", "+"], ["b", "="]]],
    ["trailing spaces added", "x", "x  ", "word", [["x", "="], ["  ", "+"]]],
    ["CRLF to LF is a changed line break", "a\r\nb", "a\nb", "word", [["a", "="], ["\r\n", "-"], ["\n", "+"], ["b", "="]]],
    ["case counts", "Hello", "hello", "word", [["Hello", "-"], ["hello", "+"]]],
    ["emoji stay whole in char mode", "ok 👍", "ok 👎", "char", [["ok ", "="], ["👍", "-"], ["👎", "+"]]],
    ["a combining mark is its own char", "e\u0301", "e", "char", [["e", "="], ["\u0301", "-"]]],
  ])("%s", (_name, oldText, newText, algorithm, expected) => {
    expect(shape(computeDiffParts(oldText, newText, algorithm))).toEqual(expected);
  });

  it("an empty old text gives a single added part 0-add", () => {
    expect(ids(computeDiffParts("", "new words here", "word"))).toEqual(["0-add"]);
  });

  it.each<[string, DiffAlgorithm, number]>([
    ["don't", "word", 3], // don, ', t
    ["café", "word", 1], // é is a word character
    ["cafe\u0301", "word", 2], // a combining mark is not
    ["soft\u00ADhyphen", "word", 1],
    ["a\r\nb", "word", 3], // CRLF is one token
    ["a\rb", "word", 3], // a lone CR is a token of its own
    ["a\n\nb", "word", 4], // each line break separately
    ["x \u00A0\u3000y", "word", 3], // one white-space run
    ["Ünïcödé_123", "word", 1],
    ["日本", "word", 2], // outside the word ranges: one token per code point
    ["👍🏽!", "char", 3], // code points, not UTF-16 units
    ["e\u0301", "char", 2],
  ])("%j has %i tokens in %s mode", (text, algorithm, count) => {
    expect(tokenCount(text, algorithm)).toBe(count);
  });
});

describe("rejections and final text", () => {
  const parts = computeDiffParts("abc", "axc", "char");

  it.each<[string[], string]>([
    [[], "axc"],
    [["2-add"], "ac"],
    [["1-rem", "2-add"], "abc"],
    [["1-rem"], "abxc"],
  ])("rejecting %j gives %j", (rejected, expected) => {
    expect(composeFinalText(parts, "axc", new Set(rejected))).toBe(expected);
  });

  it("toggles changed parts in and out, and never an unchanged one", () => {
    const [keep, rem, add] = parts;
    let set = toggleRejection(new Set(), rem);
    set = toggleRejection(set, add);
    expect([...set].sort()).toEqual(["1-rem", "2-add"]);
    expect(toggleRejection(set, keep)).toBe(set);
    set = toggleRejection(set, rem);
    expect([...set]).toEqual(["2-add"]);
    expect(composeFinalText(parts, "axc", toggleRejection(set, add))).toBe("axc");
  });

  it("rejecting both sides of a space change collapses the restored double space", () => {
    const spaced = computeDiffParts("Hello  world", "Hello world", "word");
    expect(composeFinalText(spaced, "Hello world", new Set(["1-rem", "2-add"]))).toBe("Hello world");
  });

  it("returns the new text untouched, runs of spaces and all, while nothing is rejected", () => {
    const newText = "a  b   c\t\td";
    const spaced = computeDiffParts("a b c d", newText, "word");
    expect(composeFinalText(spaced, newText, new Set())).toBe(newText);
    // ...whereas the composed text collapses spaces, leaving tabs alone.
    expect(composeChosenText(spaced, new Set())).toBe("a b c\t\td");
  });

  it("handles an empty result and an empty old text", () => {
    const removed = computeDiffParts("gone", "", "word");
    expect(composeFinalText(removed, "", new Set())).toBe("");
    expect(composeFinalText(removed, "", new Set(["0-rem"]))).toBe("gone");
    const added = computeDiffParts("", "fresh", "word");
    expect(composeFinalText(added, "fresh", new Set(["0-add"]))).toBe("");
  });

  it("keeps CRLF, emoji and combining marks intact when composing", () => {
    const oldText = "Grüße 👋\r\nfrom cafe\u0301";
    const newText = "Grüße 👋🏽\r\nvon café";
    for (const algorithm of ["char", "word"] as const) {
      const ps = computeDiffParts(oldText, newText, algorithm);
      const allRemoved = ps.filter((p) => p.removed || p.added).map((p) => p.id);
      expect(composeFinalText(ps, newText, new Set(allRemoved))).toBe(oldText);
      expect(composeChosenText(ps, new Set())).toBe(newText);
    }
  });
});

describe("long texts", () => {
  // Many scattered edits: the costly case for Myers, O((N+M)·D).
  const words = Array.from({ length: 40_000 }, (_, i) => `w${i % 97}`);
  const oldText = words.join(" ");
  const newText = words.map((w, i) => (i % 50 === 0 ? `${w}x` : w)).join(" ");

  it("computes in timer slices without blocking the caller, with the synchronous result", async () => {
    expect(oldText.length).toBeGreaterThan(SYNC_DIFF_LIMIT);
    // A ticker that notes the longest stretch the thread was not free.
    let last = performance.now();
    let longestBlock = 0;
    const ticker = setInterval(() => {
      const now = performance.now();
      longestBlock = Math.max(longestBlock, now - last);
      last = now;
    }, 1);
    const started = performance.now();
    const done = new Promise<DiffPart[]>((resolve) => computeDiffPartsDeferred(oldText, newText, "word", resolve));
    expect(performance.now() - started).toBeLessThan(100);
    const parts = await done;
    clearInterval(ticker);
    expect(longestBlock).toBeLessThan(100);
    expect(composeChosenText(parts, new Set())).toBe(newText);
    expect(parts.filter((p) => p.added)).toHaveLength(800);
    expect(shape(parts)).toEqual(shape(computeDiffParts(oldText, newText, "word")));
  }, 30_000);

  it("never reports a cancelled computation", async () => {
    let called = false;
    const cancel = computeDiffPartsDeferred("abc", "abd", "char", () => {
      called = true;
    });
    cancel();
    await new Promise((r) => setTimeout(r, 50));
    expect(called).toBe(false);
  });
});
