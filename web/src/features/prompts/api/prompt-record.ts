// A prompt as the pages see it, and its row in the table `prompts`. The
// defaults are the one table that new prompts, the prompt form and the prompt
// window all start from.
import type { ProviderId } from "../../../data/query-keys";
import type { SqlValue } from "../../../data/database";

export type { ProviderId };

export const PROVIDERS = ["openai", "openrouter"] as const satisfies readonly ProviderId[];
export const ROUTING_SORTS = ["default", "throughput", "price", "latency"] as const;

export type RoutingSort = (typeof ROUTING_SORTS)[number];
export type DiffMode = "inline" | "side-by-side";
export type DiffAlgorithm = "word" | "char";

export interface Prompt {
  id: string;
  name: string;
  /** The instruction template; may hold "{{input}}". */
  prompt: string;
  /** 0-based position in the list. */
  order: number;
  /** Accelerator text; null and "" both mean no shortcut. */
  shortcut: string | null;
  provider: ProviderId;
  model: string;
  showDiff: boolean;
  diffMode: DiffMode;
  diffAlgorithm: DiffAlgorithm;
  useSelectedText: boolean;
  minimalMode: boolean;
  routingSort: RoutingSort;
  pinnedProvider: string | null;
  temperature: number | null;
  topP: number | null;
  maxTokens: number | null;
  /** Milliseconds since the Unix epoch. */
  createdAt: number;
  updatedAt: number;
}

/** The fields a caller may set; id and the two times belong to the repository. */
export type PromptFields = Omit<Prompt, "id" | "createdAt" | "updatedAt">;
export type PromptInput = Partial<PromptFields>;

export const PROMPT_DEFAULTS: Readonly<PromptFields> = Object.freeze({
  name: "Untitled Prompt",
  prompt: "",
  order: 0,
  shortcut: null,
  provider: "openai",
  model: "gpt-5-nano",
  showDiff: false,
  diffMode: "inline",
  diffAlgorithm: "word",
  useSelectedText: true,
  minimalMode: false,
  routingSort: "default",
  pinnedProvider: null,
  temperature: null,
  topP: null,
  maxTokens: null,
});

const FIELDS = Object.keys(PROMPT_DEFAULTS) as Array<keyof PromptFields>;

/**
 * `base` with every field of `changes` that is one of the prompt's own and is
 * given laid over it. Foreign keys (a library entry's category, say) and
 * undefined values are not stored, so they are not returned either.
 */
export function overlayFields<T extends PromptFields>(base: T, changes: PromptInput): T {
  const result = { ...base };
  for (const field of FIELDS) {
    const value = changes[field];
    if (value !== undefined) (result as Record<string, unknown>)[field] = value;
  }
  return result;
}

export interface PromptRow {
  id: string;
  name: string;
  prompt: string;
  order: number;
  shortcut: string | null;
  provider: string;
  model: string;
  show_diff: number;
  diff_mode: string | null;
  diff_algorithm: string | null;
  use_selected_text: number;
  minimal_mode: number;
  routing_sort: string | null;
  pinned_provider: string | null;
  temperature: unknown;
  top_p: unknown;
  max_tokens: unknown;
  created_at: number;
  updated_at: number;
}

const numberOrNull = (value: unknown): number | null => (typeof value === "number" ? value : null);
const flag = (value: unknown): boolean => value !== 0 && value !== null && value !== undefined;
const textOr = <T extends string>(value: string | null, fallback: T): T => (value ? (value as T) : fallback);

export function promptFromRow(row: PromptRow): Prompt {
  return {
    id: row.id,
    name: row.name,
    prompt: row.prompt,
    order: row.order,
    shortcut: row.shortcut,
    provider: row.provider as ProviderId,
    model: row.model,
    showDiff: flag(row.show_diff),
    diffMode: textOr<DiffMode>(row.diff_mode, "inline"),
    diffAlgorithm: textOr<DiffAlgorithm>(row.diff_algorithm, "word"),
    useSelectedText: flag(row.use_selected_text),
    minimalMode: flag(row.minimal_mode),
    routingSort: textOr<RoutingSort>(row.routing_sort, "default"),
    pinnedProvider: row.pinned_provider ?? null,
    temperature: numberOrNull(row.temperature),
    topP: numberOrNull(row.top_p),
    maxTokens: numberOrNull(row.max_tokens),
    createdAt: row.created_at,
    updatedAt: row.updated_at,
  };
}

const bit = (value: boolean): number => (value ? 1 : 0);

/**
 * The values of the columns from `name` to `max_tokens`, in table-write order:
 * name, prompt, order, shortcut, provider, model, show_diff, diff_mode,
 * diff_algorithm, use_selected_text, minimal_mode, routing_sort,
 * pinned_provider, temperature, top_p, max_tokens.
 */
export function fieldValues(prompt: PromptFields): SqlValue[] {
  return [
    prompt.name,
    prompt.prompt,
    prompt.order,
    prompt.shortcut,
    prompt.provider,
    prompt.model,
    bit(prompt.showDiff),
    prompt.diffMode,
    prompt.diffAlgorithm,
    bit(prompt.useSelectedText),
    bit(prompt.minimalMode),
    prompt.routingSort,
    prompt.pinnedProvider,
    prompt.temperature,
    prompt.topP,
    prompt.maxTokens,
  ];
}

/** List order everywhere: `order`, then creation time, both ascending. */
export function comparePrompts(a: Prompt, b: Prompt): number {
  return a.order - b.order || a.createdAt - b.createdAt;
}

export const sortPrompts = (prompts: readonly Prompt[]): Prompt[] => [...prompts].sort(comparePrompts);

export const hasShortcut = (prompt: Pick<Prompt, "shortcut">): prompt is Prompt & { shortcut: string } =>
  typeof prompt.shortcut === "string" && prompt.shortcut !== "";
