// The records the native LLM commands hand to the page: the statistics of a
// request, the whole answer of `generate_llm`, and the messages of a
// streaming request's channel ("Token"..., then one "Complete" or "Error").

export interface TokenStats {
  total: number;
  input: number;
  output: number;
}

export interface LLMStats {
  /** All three 0 when the service reported no usage. */
  tokens: TokenStats;
  /** Milliseconds, measured natively from the command's start. */
  duration: number;
}

export interface GenerateResult {
  text: string;
  stats: LLMStats;
}

export type StreamMessage =
  | { event: "Token"; data: { delta: string } }
  | { event: "Complete"; data: { text: string; stats: LLMStats } }
  | { event: "Error"; data: { error: string } };

/** The statistics of a finished run as the page keeps them. */
export interface RunStats extends LLMStats {
  /**
   * Milliseconds from the start of a streamed run to its first token, or
   * null when no token came. Absent for a run answered without streaming.
   */
  ttftMs?: number | null;
}

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const count = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;

/** Statistics as sent; a missing or malformed figure reads as 0. */
export function readStats(value: unknown): LLMStats {
  const stats = isObject(value) ? value : {};
  const tokens = isObject(stats.tokens) ? stats.tokens : {};
  return {
    tokens: { total: count(tokens.total), input: count(tokens.input), output: count(tokens.output) },
    duration: count(stats.duration),
  };
}

export function readGenerateResult(value: unknown): GenerateResult {
  const result = isObject(value) ? value : {};
  return { text: typeof result.text === "string" ? result.text : "", stats: readStats(result.stats) };
}

/**
 * One channel message in its checked form, or null for a message of no known
 * event. A field of the wrong type reads as empty, so a terminal message
 * always ends its request rather than being dropped.
 */
export function readStreamMessage(raw: unknown): StreamMessage | null {
  if (!isObject(raw)) return null;
  const data = isObject(raw.data) ? raw.data : {};
  switch (raw.event) {
    case "Token":
      return { event: "Token", data: { delta: typeof data.delta === "string" ? data.delta : "" } };
    case "Complete":
      return {
        event: "Complete",
        data: { text: typeof data.text === "string" ? data.text : "", stats: readStats(data.stats) },
      };
    case "Error":
      return {
        event: "Error",
        data: {
          error:
            typeof raw.data === "string"
              ? raw.data
              : typeof data.error === "string"
                ? data.error
                : JSON.stringify(raw.data ?? null),
        },
      };
    default:
      return null;
  }
}
