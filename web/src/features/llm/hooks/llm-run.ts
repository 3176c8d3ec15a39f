// The steps of one run of the run hook that need no React: the request's
// effective values, the fallback rule, and the streaming attempt.
import { Channel } from "../../../bridge";
import { streamLlm, type LlmRequestArgs } from "../api/llm-commands";
import { readStreamMessage, type RunStats } from "../api/stream-message";

export const FALLBACK_NOTICE = "Streaming was unavailable. Switched to standard response.";
export const EMPTY_RESPONSE_ERROR =
  "The API returned an empty response. This may indicate an issue with streaming support or the model.";
export const CANCELLED_ERROR = "Request cancelled";
export const NO_API_KEY_PREFIX = "NO_API_KEY:";
export const HOSTED_API_KEY = "hosted";

/** Per-run values; a value given here (null included) wins over the hook's input for that run. */
export interface RunOverrides {
  provider?: string;
  model?: string;
  promptTemplate?: string;
  routingSort?: string | null;
  pinnedProvider?: string | null;
  useHosted?: boolean | null;
  temperature?: number | null;
  topP?: number | null;
  maxTokens?: number | null;
}

/** The hook's inputs that shape a request. */
export interface RequestInputs {
  provider: string;
  model: string;
  promptTemplate: string;
  routingSort?: string | null;
  pinnedProvider?: string | null;
  temperature?: number | null;
  topP?: number | null;
  maxTokens?: number | null;
  useHosted?: boolean | null;
}

export interface EffectiveRequest extends Omit<LlmRequestArgs, "apiKey" | "text"> {
  hosted: boolean;
}

function pick<K extends keyof RunOverrides>(
  overrides: RunOverrides | undefined,
  key: K,
  input: RunOverrides[K],
): RunOverrides[K] {
  return overrides !== undefined && overrides[key] !== undefined ? overrides[key] : input;
}

export function resolveRequest(inputs: RequestInputs, overrides?: RunOverrides): EffectiveRequest {
  const useHosted = pick(overrides, "useHosted", inputs.useHosted) ?? null;
  const hosted = useHosted === true;
  // The hosted route sets its own sampling; these would be dropped natively anyway.
  const sampling = (key: "temperature" | "topP" | "maxTokens") =>
    hosted ? null : (pick(overrides, key, inputs[key]) ?? null);
  return {
    provider: pick(overrides, "provider", inputs.provider) as string,
    model: pick(overrides, "model", inputs.model) as string,
    promptTemplate: pick(overrides, "promptTemplate", inputs.promptTemplate) as string,
    routingSort: pick(overrides, "routingSort", inputs.routingSort) ?? "default",
    pinnedProvider: pick(overrides, "pinnedProvider", inputs.pinnedProvider) ?? null,
    temperature: sampling("temperature"),
    topP: sampling("topP"),
    maxTokens: sampling("maxTokens"),
    useHosted,
    hosted,
  };
}

/**
 * Whether a failed streaming attempt is repeated without streaming. The words
 * are the native side's: a cancel must stay a cancel; a 403 or anything about
 * streaming may be a model or route that cannot stream.
 */
export function shouldFallBack(failure: string): boolean {
  if (failure.includes("cancelled")) return false;
  return failure.includes("403") || failure.toLowerCase().includes("stream");
}

/**
 * How a run failed. Failures of the streaming attempt are error objects (a
 * "cancelled" among them ends the run as exactly "Request cancelled"); a
 * command's rejection arrives as its plain text.
 */
export interface RunFailure {
  message: string;
  errorObject: boolean;
}

export type RunOutcome = { ok: true; text: string; stats: RunStats } | { ok: false; failure: RunFailure };

export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** What the streaming attempt may change in the hook's state. */
export interface AttemptView {
  setStreaming(on: boolean): void;
  setGenerating(on: boolean): void;
  appendPart(delta: string): void;
  setRequestId(id: string): void;
}

export interface StreamAttempt {
  args: LlmRequestArgs;
  /** The run's start (ms), taken before the key lookup. */
  startedAt: number;
  log(message: string): void;
  view: AttemptView;
}

/** Runs the streaming attempt; settles once, on the first terminal message or a failed start. */
export function runStreamAttempt({ args, startedAt, log, view }: StreamAttempt): Promise<RunOutcome> {
  const elapsed = () => Date.now() - startedAt;
  log("Starting streaming request");
  view.setStreaming(true);

  return new Promise<RunOutcome>((resolve) => {
    let done = false;
    let tokens = 0;
    let ttftMs: number | null = null;

    const finish = (outcome: RunOutcome) => {
      done = true;
      // Later messages of this request have nobody to go to.
      channel.close();
      view.setStreaming(false);
      view.setGenerating(false);
      resolve(outcome);
    };
    const fail = (message: string) => finish({ ok: false, failure: { message, errorObject: true } });

    const channel = new Channel<unknown>((raw) => {
      if (done) return;
      const message = readStreamMessage(raw);
      if (message === null) {
        console.warn("[llm] ignoring an unknown stream message", raw);
        return;
      }
      switch (message.event) {
        case "Token": {
          tokens += 1;
          if (tokens === 1) {
            ttftMs = elapsed();
            log(`First token received after ${ttftMs}ms`);
          }
          if (message.data.delta !== "") view.appendPart(message.data.delta);
          return;
        }
        case "Complete": {
          const { text, stats } = message.data;
          log(
            `Streaming complete: output_length=${text.length}, tokens_in=${stats.tokens.input}, ` +
              `tokens_out=${stats.tokens.output}, stream_chunks=${tokens}, elapsed=${elapsed()}ms`,
          );
          if (text.trim() === "") {
            log("ERROR: Received empty response from API");
            fail(EMPTY_RESPONSE_ERROR);
          } else {
            finish({ ok: true, text, stats: { ...stats, ttftMs } });
          }
          return;
        }
        case "Error": {
          log(`Streaming error after ${elapsed()}ms: ${message.data.error}`);
          fail(message.data.error);
          return;
        }
      }
    });

    streamLlm(args, channel).then(
      (requestId) => {
        // An id that comes after the end names a request that is already gone.
        if (done) return;
        view.setRequestId(requestId);
        log(`Stream request ID: ${requestId}`);
      },
      (reason: unknown) => {
        if (done) return;
        const text = failureText(reason);
        log(`Stream invoke error after ${elapsed()}ms: ${text}`);
        fail(text);
      },
    );
  });
}
