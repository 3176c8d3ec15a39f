// The models a prompt can run on: OpenAI's are a built-in list, OpenRouter's
// are fetched by the page straight from the OpenRouter API (no key needed).
import { queryOptions } from "@tanstack/react-query";
import { queryKeys, type ProviderId } from "../../../data/query-keys";

export interface ModelEntry {
  label: string;
  /** The model id sent to the provider. */
  name: string;
  provider: ProviderId;
}

/** The same origin as the native side's chat-completions route. */
export const OPENROUTER_API_ORIGIN = "https://openrouter.ai";

const openai = (label: string, name: string): ModelEntry => Object.freeze({ label, name, provider: "openai" });

export const OPENAI_MODELS: readonly ModelEntry[] = Object.freeze([
  openai("GPT-5.2", "gpt-5.2"),
  openai("GPT-5.1", "gpt-5.1"),
  openai("GPT-5", "gpt-5"),
  openai("GPT-5 mini", "gpt-5-mini"),
  openai("GPT-5 nano", "gpt-5-nano"),
  openai("GPT-4.1", "gpt-4.1"),
]);

/** The last-resort default model. */
export const FALLBACK_MODEL: ModelEntry = OPENAI_MODELS[0]!;

/** OpenRouter's automatic routing; always first in the OpenRouter list. */
export const AUTO_MODEL: ModelEntry = Object.freeze({
  label: "Auto (recommended)",
  name: "openrouter/auto",
  provider: "openrouter",
});

export const MODELS_FAILED = "Failed to fetch OpenRouter models";

const HOUR = 60 * 60 * 1000;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const hasText = (modalities: unknown) => Array.isArray(modalities) && modalities.includes("text");

/**
 * One fetched model as an entry, or null when it is not text to text or has
 * no usable id and name (an entry without them could not be shown or sent).
 */
function toEntry(model: unknown): ModelEntry | null {
  if (!isObject(model) || !isObject(model.architecture)) return null;
  const { input_modalities, output_modalities } = model.architecture;
  if (!hasText(input_modalities) || !hasText(output_modalities)) return null;
  if (typeof model.id !== "string" || model.id === "" || typeof model.name !== "string") return null;
  return { label: model.name, name: model.id, provider: "openrouter" };
}

/** The Auto entry, then the text-to-text models by label in the page's locale order. */
export async function fetchOpenRouterModels(signal?: AbortSignal): Promise<ModelEntry[]> {
  const response = await fetch(`${OPENROUTER_API_ORIGIN}/api/v1/models`, { signal });
  if (!response.ok) throw new Error(MODELS_FAILED);
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw new Error(MODELS_FAILED);
  }
  if (!isObject(body) || !Array.isArray(body.data)) throw new Error(MODELS_FAILED);

  const entries = body.data.map(toEntry).filter((entry): entry is ModelEntry => entry !== null);
  entries.sort((a, b) => a.label.localeCompare(b.label));
  return [AUTO_MODEL, ...entries];
}

export const openRouterModelsQuery = () =>
  queryOptions({
    queryKey: queryKeys.openRouterModels(),
    queryFn: ({ signal }) => fetchOpenRouterModels(signal),
    staleTime: HOUR,
    gcTime: 24 * HOUR,
  });
