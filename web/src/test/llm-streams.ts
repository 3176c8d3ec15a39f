// Captures the page's `stream_llm` calls on the fake native side and plays
// channel messages into them, as the native streaming task would.
import { act } from "@testing-library/react";
import type { FakeNative } from "./fake-native";

export interface CapturedStream {
  args: Record<string, unknown>;
  channel: number;
  next: number;
}

export interface LlmStreams {
  readonly list: CapturedStream[];
  /** Pushes channel messages of the n-th streaming request, in order. */
  send(n: number, ...messages: unknown[]): void;
}

/** From now on `stream_llm` answers "req-<n>" and its channel is kept for `send`. */
export function captureLlmStreams(native: FakeNative): LlmStreams {
  const list: CapturedStream[] = [];
  native.answer("stream_llm", (args: Record<string, unknown>) => {
    list.push({ args, channel: Number(String(args.onMessage).slice("__CHANNEL__:".length)), next: 0 });
    return `req-${list.length}`;
  });
  return {
    list,
    send(n, ...messages) {
      const stream = list[n]!;
      act(() => {
        for (const message of messages) native.bridge.sendChannel(stream.channel, stream.next++, message);
      });
    },
  };
}

export const tokenMessage = (delta: string) => ({ event: "Token", data: { delta } });
