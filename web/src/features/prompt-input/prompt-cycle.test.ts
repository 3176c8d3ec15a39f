import { describe, expect, it } from "vitest";
import { cyclePromptSelection } from "./prompt-cycle";
import { PROMPTS } from "./prompt-input-fixtures";

describe("cyclePromptSelection", () => {
  // PROMPTS: p-fix, p-sum, p-tr; positions 0 (none), 1, 2, 3.
  it.each([
    ["none, forward", PROMPTS, null, 1, "p-fix"],
    ["none, back", PROMPTS, null, -1, "p-tr"],
    ["first, forward", PROMPTS, "p-fix", 1, "p-sum"],
    ["first, back", PROMPTS, "p-fix", -1, null],
    ["last, forward wraps to none", PROMPTS, "p-tr", 1, null],
    ["unknown id counts as first, forward", PROMPTS, "gone", 1, "p-sum"],
    ["unknown id counts as first, back", PROMPTS, "gone", -1, null],
    ["one prompt, forward from it", PROMPTS.slice(0, 1), "p-fix", 1, null],
    ["no prompts", [], null, 1, null],
    ["no prompts, stale id", [], "gone", -1, null],
  ] as const)("%s", (_, prompts, selected, step, expected) => {
    expect(cyclePromptSelection(prompts, selected, step)).toBe(expected);
  });
});
