// Stands in for the native side in tests: records every call the page makes
// and answers the way WebKit's postMessage reply does (JSON text on success,
// an Error carrying the plain text on failure).
import { pageToken } from "../bridge/ipc";

export interface RecordedCall {
  cmd: string;
  /** The token of the document that made the call. */
  page?: string;
  args?: Record<string, unknown>;
  bytes?: number[];
  /** The exact text handed to postMessage. */
  raw: string;
}

export interface CommandHandler {
  result?: unknown;
  error?: string;
  /** Milliseconds before the answer arrives. */
  delay?: number;
}

export type CommandResponder = CommandHandler | ((call: RecordedCall) => CommandHandler);

export interface FakeBridge {
  readonly calls: RecordedCall[];
  /** Calls of one command, in order. */
  callsOf(cmd: string): RecordedCall[];
  /** Sets how a command answers; unset commands go to the fallback. */
  handle(cmd: string, responder: CommandResponder): void;
  /** Answers every command that has no responder of its own (default: resolve with null). */
  handleOthers(responder: CommandResponder): void;
  /** Pushes an event the way native does. */
  emitEvent(event: string, payload?: unknown): void;
  /** Pushes one channel message the way native does. */
  sendChannel(id: number, index: number, message: unknown): void;
  /** Pushes raw message text to the page's delivery endpoint. */
  deliverRaw(text: string): void;
  uninstall(): void;
}

export function installFakeBridge(): FakeBridge {
  const calls: RecordedCall[] = [];
  const responders = new Map<string, CommandResponder>();
  let fallback: CommandResponder = {};

  const postMessage = (raw: string): Promise<unknown> => {
    const parsed = JSON.parse(raw) as Omit<RecordedCall, "raw">;
    const call: RecordedCall = { ...parsed, raw };
    calls.push(call);
    const responder = responders.get(call.cmd) ?? fallback;
    const { result = null, error, delay } = typeof responder === "function" ? responder(call) : responder;
    return new Promise((resolve, reject) => {
      const settle = () => (error !== undefined ? reject(new Error(error)) : resolve(JSON.stringify(result)));
      if (delay === undefined) queueMicrotask(settle);
      else setTimeout(settle, delay);
    });
  };

  const deliverRaw = (text: string) => {
    const ipc = window.__BREVANO_IPC__;
    if (!ipc) throw new Error("the bridge has not installed its delivery endpoint");
    ipc.deliver(text);
  };

  window.webkit = { messageHandlers: { brevano: { postMessage } } };

  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    handle: (cmd, responder) => void responders.set(cmd, responder),
    handleOthers: (responder) => {
      fallback = responder;
    },
    emitEvent: (event, payload = null) =>
      deliverRaw(JSON.stringify({ kind: "event", page: pageToken, event, payload })),
    sendChannel: (id, index, message) =>
      deliverRaw(JSON.stringify({ kind: "channel", page: pageToken, id, index, message })),
    deliverRaw,
    uninstall: () => {
      delete window.webkit;
    },
  };
}
