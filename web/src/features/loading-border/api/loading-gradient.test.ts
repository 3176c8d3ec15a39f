import { describe, expect, it } from "vitest";
import { drawHue, loadingGradient } from "./loading-gradient";

const single = (h: number) =>
  "conic-gradient(from var(--border-angle), transparent 0deg, " +
  `oklch(0.7 0.25 ${h} / 0.15) 20deg, oklch(0.78 0.3 ${h}) 70deg, oklch(0.7 0.25 ${h} / 0.15) 120deg, ` +
  "transparent 140deg)";

const rainbow =
  "conic-gradient(from var(--border-angle), transparent 0deg, oklch(0.7 0.25 0 / 0.15) 20deg, " +
  "oklch(0.75 0.3 60 / 0.9) 40deg, oklch(0.78 0.3 120) 60deg, oklch(0.78 0.3 180) 80deg, " +
  "oklch(0.75 0.3 240 / 0.9) 100deg, oklch(0.7 0.25 300 / 0.15) 120deg, transparent 140deg)";

describe("loadingGradient", () => {
  it.each([
    { name: "fixed hue 120 (green)", config: { mode: "fixed", hue: 120 } as const, expected: single(120) },
    { name: "fixed ignores the drawn hue", config: { mode: "fixed", hue: 310 } as const, expected: single(310) },
    { name: "random uses the drawn hue", config: { mode: "random", hue: 120 } as const, expected: single(42) },
    { name: "rainbow", config: { mode: "rainbow", hue: 120 } as const, expected: rainbow },
    { name: "missing config is fixed 270", config: null, expected: single(270) },
    { name: "undefined config is fixed 270", config: undefined, expected: single(270) },
  ])("$name", ({ config, expected }) => {
    expect(loadingGradient(config, 42)).toBe(expected);
  });
});

describe("drawHue", () => {
  it.each([
    { random: 0, hue: 0 },
    { random: 0.5, hue: 180 },
    { random: 0.99999, hue: 359 },
  ])("random $random gives hue $hue", ({ random, hue }) => {
    expect(drawHue(() => random)).toBe(hue);
  });
});
