import type { Prompt } from "../prompts/api/prompt-record";

/**
 * The prompt chip's arrows: positions 0 (no prompt) and 1..n (the prompts in
 * list order) form a ring that `step` walks. A selected id that is not in the
 * list counts as position 1, so a stale selection still moves somewhere sane.
 */
export function cyclePromptSelection(
  prompts: readonly Prompt[],
  selectedId: string | null,
  step: -1 | 1,
): string | null {
  const n = prompts.length;
  if (n === 0) return null;
  let current = 0;
  if (selectedId !== null) current = Math.max(1, prompts.findIndex((p) => p.id === selectedId) + 1);
  const next = (current + step + n + 1) % (n + 1);
  return next === 0 ? null : prompts[next - 1]!.id;
}
