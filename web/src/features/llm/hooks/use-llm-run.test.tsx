import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../../../bridge";
import type { RequestReport } from "../../../lib/logger";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { captureLlmStreams, tokenMessage, type CapturedStream, type LlmStreams } from "../../../test/llm-streams";
import type { LLMStats } from "../api/stream-message";
import { EMPTY_RESPONSE_ERROR, FALLBACK_NOTICE } from "./llm-run";
import { useLlmRun, type LlmRunInputs, type RunOverrides } from "./use-llm-run";

const STATS: LLMStats = { tokens: { total: 30, input: 10, output: 20 }, duration: 420 };
const token = tokenMessage;
const complete = (text: string, stats: LLMStats = STATS) => ({ event: "Complete", data: { text, stats } });
const failure = (error: string) => ({ event: "Error", data: { error } });

let native: FakeNative;
let lines: Array<[string, string]>;
let reports: RequestReport[];
let llm: LlmStreams;
let streams: CapturedStream[];

beforeEach(async () => {
  native = await installFakeNative();
  native.keyring.set("openai", "sk-openai");
  native.keyring.set("openrouter", "sk-or");
  lines = [];
  reports = [];
  llm = captureLlmStreams(native);
  streams = llm.list;
  native.answer("generate_llm", { text: "plain answer", stats: STATS });
});
afterEach(() => {
  cleanup();
  native.uninstall();
  vi.restoreAllMocks();
});

const send = (n: number, ...messages: unknown[]) => llm.send(n, ...messages);

const logged = (text: string) => lines.some(([, message]) => message === text);
const llmLines = () => lines.filter(([category]) => category === "LLM").map(([, message]) => message);

function renderRun(inputs: Partial<LlmRunInputs> = {}) {
  const onSuccess = vi.fn();
  const playCompletionSound = vi.fn();
  const props: LlmRunInputs = {
    provider: "openai",
    model: "gpt-5",
    promptTemplate: "Fix: {{input}}",
    readApiKey: (provider) => invoke<string | null>("plugin:keyring|get_password", { service: provider, user: "brevano" }),
    logger: { log: (category, message) => lines.push([category, message]), requestReport: (r) => reports.push(r) },
    onSuccess,
    playCompletionSound,
    ...inputs,
  };
  const view = renderHook((p: LlmRunInputs) => useLlmRun(p), { initialProps: props });
  const start = (text = "some input", overrides?: RunOverrides) => {
    let run!: Promise<void>;
    act(() => {
      run = view.result.current.execute(text, overrides);
    });
    return run;
  };
  return { ...view, start, onSuccess, playCompletionSound };
}

const requestArgs = (args: Record<string, unknown> | undefined) => {
  const { onMessage: _channel, ...rest } = args ?? {};
  return rest;
};

describe("a streamed run", () => {
  it("streams the tokens, then ends once with the answer, statistics, sound, report and callback", async () => {
    const hook = renderRun();
    const run = hook.start("teh text");
    await waitFor(() => expect(streams).toHaveLength(1));
    expect(hook.result.current).toMatchObject({ isLoading: true, isGenerating: true });
    await waitFor(() => expect(hook.result.current.isStreaming).toBe(true));

    send(0, token("Th"), token("e text"));
    expect(hook.result.current.streamingText).toBe("The text");
    send(0, complete("The text"));
    await act(() => run);

    expect(hook.result.current).toMatchObject({
      isLoading: false,
      isStreaming: false,
      isGenerating: false,
      result: "The text",
      error: null,
      fallbackNotice: null,
      stats: { ...STATS, ttftMs: expect.any(Number) },
    });
    expect(hook.onSuccess).toHaveBeenCalledExactlyOnceWith("teh text", "The text", hook.result.current.stats);
    expect(hook.playCompletionSound).toHaveBeenCalledOnce();
    expect(reports).toEqual([
      { ok: true, provider: "openai", model: "gpt-5", tokens: STATS.tokens, outputLength: 8, latencyMs: 420 },
    ]);
    expect(lines.slice(0, 4)).toEqual([
      ["LLM", "=== LLM Request Started ==="],
      ["NETWORK", `Online: ${navigator.onLine}`],
      ["LLM", "provider='openai', model='gpt-5', input_length=8, streaming=true"],
      ["LLM", "prompt_template_length=14, has_input_var=true"],
    ]);
    expect(native.callsOf("generate_llm")).toHaveLength(0);
  });

  it.each<[string, Partial<LlmRunInputs>, RunOverrides | undefined, Record<string, unknown>]>([
    [
      "the inputs, with the routing default",
      { temperature: 0.3 },
      undefined,
      {
        apiKey: "sk-openai",
        provider: "openai",
        model: "gpt-5",
        promptTemplate: "Fix: {{input}}",
        text: "some input",
        routingSort: "default",
        pinnedProvider: null,
        temperature: 0.3,
        topP: null,
        maxTokens: null,
        useHosted: null,
      },
    ],
    [
      "overrides over the inputs, an explicit null included",
      { pinnedProvider: "azure", topP: 0.9, routingSort: "price" },
      { provider: "openrouter", model: "meta/llama", promptTemplate: "Other", pinnedProvider: null, maxTokens: 64 },
      {
        apiKey: "sk-or",
        provider: "openrouter",
        model: "meta/llama",
        promptTemplate: "Other",
        text: "some input",
        routingSort: "price",
        pinnedProvider: null,
        temperature: null,
        topP: 0.9,
        maxTokens: 64,
        useHosted: null,
      },
    ],
    [
      "the hosted route: no key read and no sampling values",
      { useHosted: true, temperature: 0.7, topP: 0.9, maxTokens: 100 },
      undefined,
      {
        apiKey: "hosted",
        provider: "openai",
        model: "gpt-5",
        promptTemplate: "Fix: {{input}}",
        text: "some input",
        routingSort: "default",
        pinnedProvider: null,
        temperature: null,
        topP: null,
        maxTokens: null,
        useHosted: true,
      },
    ],
  ])("sends %s", async (_, inputs, overrides, expected) => {
    const hook = renderRun(inputs);
    const run = hook.start("some input", overrides);
    await waitFor(() => expect(streams).toHaveLength(1));
    expect(requestArgs(streams[0]!.args)).toEqual(expected);
    expect(streams[0]!.args.onMessage).toMatch(/^__CHANNEL__:\d+$/);
    expect(native.callsOf("plugin:keyring|get_password")).toHaveLength(expected.apiKey === "hosted" ? 0 : 1);
    send(0, complete("ok"));
    await act(() => run);
  });
});

describe("the non-streaming fallback", () => {
  // How the streaming attempt fails: an Error message on the channel, or stream_llm itself rejecting.
  it.each<[string, "channel" | "invoke", string, boolean, string]>([
    ["a 403 status", "channel", 'API error (403 Forbidden): {"error":{"message":"no"}}', true, ""],
    ["a stream error", "channel", "Stream error: connection reset", true, ""],
    ["'stream' in any case", "channel", "Model does not support STREAMING", true, ""],
    ["a 401 whose body mentions streaming", "channel", "API error (401 Unauthorized): stream refused", true, ""],
    ["a rejected stream_llm naming streaming", "invoke", "command stream_llm is not available", true, ""],
    ["a plain 401", "channel", "API error (401 Unauthorized): bad key", false, "API error (401 Unauthorized): bad key"],
    ["a cancel", "channel", "Request cancelled", false, "Request cancelled"],
    ["a cancel that also names the stream", "channel", "stream cancelled upstream", false, "Request cancelled"],
    ["a rejected stream_llm", "invoke", "bridge is gone", false, "bridge is gone"],
  ])("%s", async (_, how, text, fallsBack, runError) => {
    if (how === "invoke") native.fail("stream_llm", text);
    const hook = renderRun();
    const run = hook.start();
    if (how === "channel") {
      await waitFor(() => expect(streams).toHaveLength(1));
      send(0, token("partial"), failure(text));
    }
    await act(() => run);

    const generates = native.callsOf("generate_llm");
    if (fallsBack) {
      expect(generates).toHaveLength(1);
      const streamed = native.callsOf("stream_llm")[0]!.args;
      expect(generates[0]!.args).toEqual(requestArgs(streamed));
      expect(hook.result.current).toMatchObject({
        result: "plain answer",
        error: null,
        fallbackNotice: FALLBACK_NOTICE,
        streamingText: "",
        stats: STATS,
      });
      expect(hook.result.current.stats).not.toHaveProperty("ttftMs");
      expect(logged(`Falling back to non-streaming due to: ${text}`)).toBe(true);
      expect(hook.onSuccess).toHaveBeenCalledOnce();
    } else {
      expect(generates).toHaveLength(0);
      expect(hook.result.current.error?.message).toBe(runError);
      expect(hook.result.current).toMatchObject({ result: null, fallbackNotice: null, isLoading: false });
      expect(reports).toEqual([{ ok: false, provider: "openai", model: "gpt-5", error: runError, latencyMs: 0 }]);
      expect(hook.onSuccess).not.toHaveBeenCalled();
      expect(hook.playCompletionSound).not.toHaveBeenCalled();
    }
  });

  it("never retries when streaming is off: the command's text fails the run as it is", async () => {
    native.fail("generate_llm", "API error (403 Forbidden): cancelled by policy");
    const hook = renderRun({ enableStreaming: false });
    await act(() => hook.start());
    expect(native.callsOf("stream_llm")).toHaveLength(0);
    expect(native.callsOf("generate_llm")).toHaveLength(1);
    // A plain text from generate_llm is not turned into "Request cancelled".
    expect(hook.result.current.error?.message).toBe("API error (403 Forbidden): cancelled by policy");
    expect(hook.result.current.fallbackNotice).toBeNull();
  });

  it("refuses a blank streamed answer and retries without streaming, where an empty answer stands", async () => {
    native.answer("generate_llm", { text: "", stats: STATS });
    const hook = renderRun();
    const run = hook.start();
    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, token(" "), complete(" \n\t \n"));
    await act(() => run);

    expect(logged("ERROR: Received empty response from API")).toBe(true);
    expect(logged(`Falling back to non-streaming due to: ${EMPTY_RESPONSE_ERROR}`)).toBe(true);
    expect(native.callsOf("generate_llm")).toHaveLength(1);
    expect(hook.result.current).toMatchObject({ result: "", error: null, fallbackNotice: FALLBACK_NOTICE });
    expect(hook.onSuccess).toHaveBeenCalledExactlyOnceWith("some input", "", STATS);
  });

  it("fails the run with the non-streaming request's failure after a fallback", async () => {
    native.fail("generate_llm", "Request failed: connection refused");
    const hook = renderRun();
    const run = hook.start();
    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, failure("Stream error: reset"));
    await act(() => run);
    expect(hook.result.current.error?.message).toBe("Request failed: connection refused");
    expect(hook.result.current.fallbackNotice).toBe(FALLBACK_NOTICE);
    expect(reports).toHaveLength(1);
  });
});

describe("time to first token", () => {
  let clock: number;
  beforeEach(() => {
    clock = 10_000;
    vi.spyOn(Date, "now").mockImplementation(() => clock);
  });

  // The key lookup takes 100 ms of the 250 before the first token: ttftMs counts from the run's start.
  it.each<[string, unknown[], string, number | null]>([
    ["from the start of the run to the first token", [token("a"), token("b")], "ab", 250],
    ["counts a first token with an empty delta", [token(""), token("x")], "x", 250],
    ["is null when the answer came only as message content", [], "", null],
  ])("%s", async (_, tokens, streamed, ttftMs) => {
    const hook = renderRun({
      readApiKey: async () => {
        clock += 100;
        return "sk";
      },
    });
    const run = hook.start();
    await waitFor(() => expect(streams).toHaveLength(1));
    clock += 150;
    send(0, ...tokens);
    expect(hook.result.current.streamingText).toBe(streamed);
    clock += 500;
    send(0, complete("answer"));
    await act(() => run);
    expect(hook.result.current.stats).toEqual({ ...STATS, ttftMs });
    expect(hook.onSuccess.mock.calls[0]![2]).toEqual({ ...STATS, ttftMs });
    if (ttftMs !== null) expect(logged(`First token received after ${ttftMs}ms`)).toBe(true);
    expect(logged(`Streaming complete: output_length=6, tokens_in=10, tokens_out=20, stream_chunks=${tokens.length}, elapsed=750ms`)).toBe(true);
  });
});

describe("the end of a run", () => {
  it.each([
    ["Complete", complete("first"), { result: "first", error: null }, 1],
    ["Error", failure("API error (500 Internal Server Error): x"), { result: null }, 0],
  ])("comes once: messages after a %s are ignored", async (_, terminal, expected, successes) => {
    const hook = renderRun();
    const run = hook.start();
    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, token("first"), terminal, token("late"), complete("second"), failure("Stream error: late"));
    await act(() => run);
    await act(async () => {});

    expect(hook.result.current).toMatchObject({ ...expected, streamingText: "first", isLoading: false });
    expect(reports).toHaveLength(1);
    expect(native.callsOf("generate_llm")).toHaveLength(0);
    expect(hook.onSuccess).toHaveBeenCalledTimes(successes);
    if (successes === 0) expect(hook.result.current.error?.message).toBe("API error (500 Internal Server Error): x");
  });

  it.each<[string, Partial<LlmRunInputs>, string]>([
    ["no stored key", { provider: "openrouter", readApiKey: async () => null }, "NO_API_KEY:openrouter"],
    ["an empty key", { readApiKey: async () => "" }, "NO_API_KEY:openai"],
    ["a failed key read", { readApiKey: () => Promise.reject("Keyring is locked") }, "Keyring is locked"],
  ])("fails before any request with %s", async (_, inputs, text) => {
    const hook = renderRun(inputs);
    await act(() => hook.start());
    expect(native.callsOf("stream_llm")).toHaveLength(0);
    expect(native.callsOf("generate_llm")).toHaveLength(0);
    expect(hook.result.current).toMatchObject({ isLoading: false, isGenerating: false, result: null });
    expect(hook.result.current.error?.message).toBe(text);
    expect(reports).toEqual([{ ok: false, provider: inputs.provider ?? "openai", model: "gpt-5", error: text, latencyMs: 0 }]);
  });

  it("clears the flags even when the page's success callback throws", async () => {
    const hook = renderRun({
      onSuccess: () => {
        throw new Error("recording failed");
      },
    });
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const run = hook.start();
    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, complete("done"));
    await act(() => run);
    expect(hook.result.current).toMatchObject({ isLoading: false, isStreaming: false, isGenerating: false, result: "done" });
    expect(consoleError).toHaveBeenCalled();
  });
});

describe("cancel", () => {
  it("cancels the running request, clears the view at once and ends the run as 'Request cancelled'", async () => {
    const hook = renderRun();
    const run = hook.start();
    await waitFor(() => expect(logged("Stream request ID: req-1")).toBe(true));
    send(0, token("half an ans"));

    let cancelled!: Promise<void>;
    act(() => {
      cancelled = hook.result.current.cancel();
    });
    expect(hook.result.current).toMatchObject({
      isLoading: false,
      isStreaming: false,
      isGenerating: false,
      streamingText: "",
      result: null,
      error: null,
      stats: null,
      fallbackNotice: null,
    });
    await act(() => cancelled);
    expect(native.callsOf("cancel_llm").map((c) => c.args)).toEqual([{ requestId: "req-1" }]);
    expect(llmLines().slice(-3)).toEqual([
      "=== Cancel requested ===",
      "Cancelling request ID: req-1",
      "Cancel invoked successfully",
    ]);

    // Tokens already on their way and the native "Request cancelled" that follows.
    send(0, token("wer"), failure("Request cancelled"));
    await act(() => run);
    expect(hook.result.current).toMatchObject({ streamingText: "", error: null, isLoading: false });
    expect(native.callsOf("generate_llm")).toHaveLength(0);
    expect(llmLines().some((l) => /^Request cancelled after \d+ms$/.test(l))).toBe(true);
    expect(reports).toEqual([{ ok: false, provider: "openai", model: "gpt-5", error: "Request cancelled", latencyMs: 0 }]);
  });

  it("without a request id cancels nothing natively; the run ends normally but no longer shows", async () => {
    native.delay("stream_llm", 50);
    const hook = renderRun();
    const run = hook.start();
    await act(() => hook.result.current.cancel());
    expect(logged("No active request to cancel")).toBe(true);
    expect(native.callsOf("cancel_llm")).toHaveLength(0);

    await waitFor(() => expect(streams).toHaveLength(1));
    send(0, token("still"), complete("still here"));
    await act(() => run);
    expect(hook.onSuccess).toHaveBeenCalledOnce();
    expect(hook.playCompletionSound).toHaveBeenCalledOnce();
    expect(reports[0]).toMatchObject({ ok: true });
    expect(hook.result.current).toMatchObject({ result: null, stats: null, streamingText: "", isLoading: false });
  });

  it("logs and ignores a failed cancel_llm", async () => {
    native.fail("cancel_llm", "Request not found");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const hook = renderRun();
    const run = hook.start();
    await waitFor(() => expect(logged("Stream request ID: req-1")).toBe(true));
    await act(() => hook.result.current.cancel());
    expect(logged("Failed to cancel: Request not found")).toBe(true);
    send(0, complete("finished anyway"));
    await act(() => run);
    expect(hook.result.current.error).toBeNull();
  });
});

it("keeps the view to the newest run while a run left behind still finishes its own end", async () => {
  const hook = renderRun();
  const first = hook.start("first input");
  await waitFor(() => expect(streams).toHaveLength(1));
  const second = hook.start("second input");
  await waitFor(() => expect(streams).toHaveLength(2));

  send(0, token("OLD "), complete("OLD"));
  await act(() => first);
  expect(hook.onSuccess).toHaveBeenCalledExactlyOnceWith("first input", "OLD", expect.anything());
  expect(hook.result.current).toMatchObject({ isLoading: true, isGenerating: true, result: null, streamingText: "" });

  send(1, token("new"), complete("new"));
  await act(() => second);
  expect(hook.result.current).toMatchObject({ isLoading: false, result: "new", streamingText: "new" });

  // Cancel reaches the newest run's request, not the one left behind.
  const third = hook.start("third input");
  await waitFor(() => expect(logged("Stream request ID: req-3")).toBe(true));
  await act(() => hook.result.current.cancel());
  expect(native.callsOf("cancel_llm").map((c) => c.args)).toEqual([{ requestId: "req-3" }]);
  send(2, failure("Request cancelled"));
  await act(() => third);
});
