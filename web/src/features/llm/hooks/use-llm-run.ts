// The prompt window's run hook: runs one prompt through the native LLM
// commands, streaming when allowed, with one non-streaming retry when the
// stream fails in a known way, and cancels.
//
// Several runs may be under way at once (a new `execute` does not wait for
// the last). Each run always finishes its own end handling (sound, request
// report, success callback), but only the newest run that was not cancelled
// writes the hook's visible state and request id: a run that has been left
// behind must not put its tokens, flags or figures into the view of another.
import { useCallback, useRef, useState } from "react";
import { pageLogger, type PageLogger } from "../../../lib/logger";
import { cancelLlm, generateLlm, type LlmRequestArgs } from "../api/llm-commands";
import type { RunStats } from "../api/stream-message";
import {
  CANCELLED_ERROR,
  FALLBACK_NOTICE,
  HOSTED_API_KEY,
  NO_API_KEY_PREFIX,
  failureText,
  resolveRequest,
  runStreamAttempt,
  shouldFallBack,
  type RequestInputs,
  type RunFailure,
  type RunOutcome,
  type RunOverrides,
} from "./llm-run";

export type { RunOverrides } from "./llm-run";

export interface LlmRunInputs extends RequestInputs {
  /** `STREAMING_ENABLED` of the settings; absent means true. */
  enableStreaming?: boolean;
  /** Called after each successful run, also one that was cancelled or left behind meanwhile. */
  onSuccess?: (input: string, result: string, stats: RunStats) => void;
  /** The API-key store's read: the provider's key, or null when none is stored. Rejects with the keychain's text. */
  readApiKey: (provider: string) => Promise<string | null>;
  /** The completion sound; it checks its own setting. */
  playCompletionSound?: () => unknown;
  logger?: Pick<PageLogger, "log" | "requestReport">;
}

export interface LlmRunState {
  isLoading: boolean;
  isStreaming: boolean;
  isGenerating: boolean;
  streamingText: string;
  result: string | null;
  error: Error | null;
  stats: RunStats | null;
  fallbackNotice: string | null;
}

export interface LlmRun extends LlmRunState {
  execute(text: string, overrides?: RunOverrides): Promise<void>;
  cancel(): Promise<void>;
}

const IDLE: LlmRunState = {
  isLoading: false,
  isStreaming: false,
  isGenerating: false,
  streamingText: "",
  result: null,
  error: null,
  stats: null,
  fallbackNotice: null,
};

/** One run; `requestId` is its streaming request once `stream_llm` has answered. */
interface RunHandle {
  requestId: string | null;
}

// The end handling calls into the page; a throwing callback must not leave
// the run's flags set for ever.
function guarded(what: string, call: () => unknown): void {
  try {
    const result = call();
    if (result instanceof Promise) result.catch((e: unknown) => console.error(`[llm] ${what} failed:`, e));
  } catch (e) {
    console.error(`[llm] ${what} failed:`, e);
  }
}

export function useLlmRun(inputs: LlmRunInputs): LlmRun {
  const [state, setState] = useState<LlmRunState>(IDLE);
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;
  const currentRef = useRef<RunHandle | null>(null);

  const execute = useCallback(async (text: string, overrides?: RunOverrides): Promise<void> => {
    // The run keeps the inputs it started with, the success callback included.
    const hookInputs = inputsRef.current;
    const logger = hookInputs.logger ?? pageLogger;
    const log = (message: string) => logger.log("LLM", message);
    const request = resolveRequest(hookInputs, overrides);
    const streaming = hookInputs.enableStreaming !== false;

    const run: RunHandle = { requestId: null };
    currentRef.current = run;
    const isCurrent = () => currentRef.current === run;
    const update = (change: (s: LlmRunState) => Partial<LlmRunState>) => {
      if (isCurrent()) setState((s) => ({ ...s, ...change(s) }));
    };

    const startedAt = Date.now();
    const elapsed = () => Date.now() - startedAt;
    log("=== LLM Request Started ===");
    logger.log("NETWORK", `Online: ${navigator.onLine}`);
    log(
      `provider='${request.provider}', model='${request.model}', input_length=${text.length}, streaming=${streaming}`,
    );
    log(
      `prompt_template_length=${request.promptTemplate.length}, ` +
        `has_input_var=${request.promptTemplate.includes("{{input}}")}`,
    );
    update(() => ({
      isLoading: true,
      isStreaming: false,
      isGenerating: true,
      streamingText: "",
      result: null,
      error: null,
      stats: null,
      fallbackNotice: null,
    }));

    const generate = async (args: LlmRequestArgs): Promise<RunOutcome> => {
      log("Starting non-streaming request");
      update(() => ({ isGenerating: true }));
      try {
        const { text: answer, stats } = await generateLlm(args);
        log(
          `Non-streaming complete: output_length=${answer.length}, tokens_in=${stats.tokens.input}, ` +
            `tokens_out=${stats.tokens.output}, elapsed=${elapsed()}ms`,
        );
        return { ok: true, text: answer, stats };
      } catch (reason) {
        return { ok: false, failure: { message: failureText(reason), errorObject: false } };
      }
    };

    const perform = async (): Promise<RunOutcome> => {
      let apiKey: string;
      if (request.hosted) {
        apiKey = HOSTED_API_KEY;
        log("Using hosted plan — no API key needed");
      } else {
        let stored: string | null;
        try {
          stored = await hookInputs.readApiKey(request.provider);
        } catch (reason) {
          return { ok: false, failure: { message: failureText(reason), errorObject: false } };
        }
        if (!stored) {
          log(`ERROR: No API key found for provider '${request.provider}'`);
          return { ok: false, failure: { message: NO_API_KEY_PREFIX + request.provider, errorObject: true } };
        }
        apiKey = stored;
        log(`API key retrieved for provider '${request.provider}'`);
      }

      const { hosted: _hosted, ...fields } = request;
      const args: LlmRequestArgs = { ...fields, apiKey, text };
      if (!streaming) return generate(args);

      const attempt = await runStreamAttempt({
        args,
        startedAt,
        log,
        view: {
          setStreaming: (on) => update(() => ({ isStreaming: on })),
          setGenerating: (on) => update(() => ({ isGenerating: on })),
          appendPart: (delta) => update((s) => ({ streamingText: s.streamingText + delta })),
          setRequestId: (id) => {
            run.requestId = id;
          },
        },
      });
      if (attempt.ok || !shouldFallBack(attempt.failure.message)) return attempt;

      log(`Falling back to non-streaming due to: ${attempt.failure.message}`);
      update(() => ({ fallbackNotice: FALLBACK_NOTICE, streamingText: "", isStreaming: false, isGenerating: false }));
      return generate(args);
    };

    const outcome = await perform();
    run.requestId = null;

    if (outcome.ok) {
      const { text: answer, stats } = outcome;
      update(() => ({ stats }));
      if (hookInputs.playCompletionSound) guarded("completion sound", hookInputs.playCompletionSound);
      logger.requestReport({
        ok: true,
        provider: hookInputs.provider,
        model: hookInputs.model,
        tokens: { ...stats.tokens },
        outputLength: answer.length,
        latencyMs: stats.duration,
      });
      if (hookInputs.onSuccess) guarded("success callback", () => hookInputs.onSuccess?.(text, answer, stats));
      update(() => ({ isStreaming: false, isGenerating: false, isLoading: false, result: answer, error: null }));
      return;
    }

    const message = endFailure(outcome.failure, elapsed(), log);
    logger.requestReport({ ok: false, provider: hookInputs.provider, model: hookInputs.model, error: message, latencyMs: 0 });
    update(() => ({ isStreaming: false, isGenerating: false, isLoading: false, error: new Error(message) }));
  }, []);

  const cancel = useCallback(async (): Promise<void> => {
    const logger = inputsRef.current.logger ?? pageLogger;
    const log = (message: string) => logger.log("LLM", message);
    log("=== Cancel requested ===");

    // The run goes on natively until it notices the cancel, but from here on
    // it no longer owns the view.
    const requestId = currentRef.current?.requestId ?? null;
    currentRef.current = null;
    setState(IDLE);

    if (requestId === null) {
      log("No active request to cancel");
      return;
    }
    log(`Cancelling request ID: ${requestId}`);
    try {
      await cancelLlm(requestId);
      log("Cancel invoked successfully");
    } catch (reason) {
      log(`Failed to cancel: ${failureText(reason)}`);
      console.error("Failed to cancel:", reason);
    }
  }, []);

  return { ...state, execute, cancel };
}

/** Logs the end of a failed run and gives the text it fails with. */
function endFailure(failure: RunFailure, ms: number, log: (message: string) => void): string {
  if (failure.errorObject && failure.message.includes("cancelled")) {
    log(`Request cancelled after ${ms}ms`);
    return CANCELLED_ERROR;
  }
  log(`Request failed after ${ms}ms: ${failure.message}`);
  return failure.message;
}
