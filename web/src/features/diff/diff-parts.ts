// The difference between a prompt's input and the model's result, as numbered
// parts the user can reject one by one, and the text composed from those
// choices. jsdiff runs Myers' algorithm; its tie-break (extend the adding path
// only when it reached strictly further into the old text) is the one we want.
import { diffChars, diffWordsWithSpace, type ChangeObject } from "diff";

export type DiffMode = "inline" | "side-by-side";
export type DiffAlgorithm = "char" | "word";

export interface DiffPart {
  value: string;
  added: boolean;
  removed: boolean;
  /** Number of tokens in the part. */
  count: number;
  index: number;
  /** index + "-add" / "-rem" / "-keep". */
  id: string;
}

/** Ids of rejected parts. Treated as immutable: every change makes a new set. */
export type RejectionSet = ReadonlySet<string>;

// Above this many UTF-16 units (old + new) the difference is computed in
// timer slices instead of during render. Myers costs O((N+M)·D); at this size
// even a total rewrite stays around a few tens of milliseconds.
export const SYNC_DIFF_LIMIT = 4000;

function partId(index: number, change: Pick<ChangeObject<string>, "added" | "removed">): string {
  return `${index}-${change.added ? "add" : change.removed ? "rem" : "keep"}`;
}

export function toParts(changes: readonly ChangeObject<string>[]): DiffPart[] {
  return changes.map((change, index) => ({
    value: change.value,
    added: change.added,
    removed: change.removed,
    count: change.count,
    index,
    id: partId(index, change),
  }));
}

// Character mode: jsdiff's character tokenizer splits by code point, so an
// emoji is one token and a combining mark is its own. Word mode: diffWordsWithSpace
// keeps white space runs and each line break ("\n" or "\r\n") as tokens;
// diffWords would glue white space onto words instead.
export function computeDiffParts(oldText: string, newText: string, algorithm: DiffAlgorithm): DiffPart[] {
  const changes = algorithm === "char" ? diffChars(oldText, newText) : diffWordsWithSpace(oldText, newText);
  return toParts(changes);
}

/**
 * The same result as computeDiffParts, computed by jsdiff in one timer task
 * per edit length so a long text never blocks the page. Returns a cancel
 * function; a cancelled computation never calls onDone.
 */
export function computeDiffPartsDeferred(
  oldText: string,
  newText: string,
  algorithm: DiffAlgorithm,
  onDone: (parts: DiffPart[]) => void,
): () => void {
  let cancelled = false;
  const callback = (changes: ChangeObject<string>[] | undefined) => {
    // Without a maxEditLength or timeout jsdiff always finishes with a result.
    if (!cancelled && changes) onDone(toParts(changes));
  };
  if (algorithm === "char") diffChars(oldText, newText, { callback });
  else diffWordsWithSpace(oldText, newText, { callback });
  return () => {
    cancelled = true;
  };
}

export function isChange(part: DiffPart): boolean {
  return part.added || part.removed;
}

export function toggleRejection(set: RejectionSet, part: DiffPart): RejectionSet {
  if (!isChange(part)) return set;
  const next = new Set(set);
  if (next.has(part.id)) next.delete(part.id);
  else next.add(part.id);
  return next;
}

/**
 * The text the user's choices give: kept parts, additions not rejected and
 * removals rejected, with runs of spaces (U+0020 only) collapsed, since
 * putting back a removed word often leaves a doubled space around it.
 */
export function composeChosenText(parts: readonly DiffPart[], rejected: RejectionSet): string {
  let text = "";
  for (const part of parts) {
    const isRejected = rejected.has(part.id);
    if (part.added ? !isRejected : part.removed ? isRejected : true) text += part.value;
  }
  return text.replace(/ {2,}/g, " ");
}

/** The final text: the new text untouched when nothing is rejected. */
export function composeFinalText(parts: readonly DiffPart[], newText: string, rejected: RejectionSet): string {
  return rejected.size === 0 ? newText : composeChosenText(parts, rejected);
}
