// The page side of the native message pipe. Calls go out through the
// `brevano` WebKit script message handler; native pushes events and channel
// messages back through `window.__BREVANO_IPC__.deliver`.

export interface BrevanoMessageHandler {
  /** Resolves with the JSON text of the answer, rejects with an Error. */
  postMessage(message: string): Promise<unknown>;
}

export interface BrevanoIpc {
  deliver(messageText: string): void;
  /** The document's token (see pageToken). */
  readonly token: string;
}

export interface BrevanoOsInfo {
  os_type?: string;
  platform?: string;
  arch?: string;
  family?: string;
  version?: string;
  locale?: string;
  exe_extension?: string;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { brevano?: BrevanoMessageHandler } };
    __BREVANO_IPC__?: BrevanoIpc;
    __BREVANO_OS__?: BrevanoOsInfo;
  }
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

/** Plain text of whatever a failed call produced; callers only ever see strings. */
function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(reason);
}

// Tag checks rather than instanceof alone: typed arrays from another realm
// (an iframe, a test environment) fail instanceof.
function isTagged(value: unknown, tag: string): boolean {
  return Object.prototype.toString.call(value) === `[object ${tag}]`;
}

/**
 * Names this document. Native tags every event and channel message with the
 * token of the document that registered for it, so a message still in flight
 * while the page reloads never reaches the new document.
 */
export const pageToken: string =
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

function encodeRequest(cmd: string, args: InvokeArgs | undefined): string {
  const page = pageToken;
  if (args instanceof Uint8Array || isTagged(args, "Uint8Array")) {
    return JSON.stringify({ cmd, page, bytes: Array.from(args as Uint8Array) });
  }
  if (args instanceof ArrayBuffer || isTagged(args, "ArrayBuffer")) {
    return JSON.stringify({ cmd, page, bytes: Array.from(new Uint8Array(args as ArrayBuffer)) });
  }
  return JSON.stringify(args === undefined ? { cmd, page } : { cmd, page, args });
}

/**
 * Calls a native command. Resolves with the parsed answer; rejects with the
 * native error text as a plain string.
 */
export async function invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  const handler = window.webkit?.messageHandlers?.brevano;
  if (!handler) throw `native bridge is not available (command "${cmd}")`;

  let request: string;
  try {
    request = encodeRequest(cmd, args);
  } catch (e) {
    throw `cannot encode arguments of "${cmd}": ${errorText(e)}`;
  }

  let answer: unknown;
  try {
    answer = await handler.postMessage(request);
  } catch (e) {
    throw errorText(e);
  }
  if (typeof answer !== "string") return answer as T;
  try {
    return JSON.parse(answer) as T;
  } catch {
    throw `invalid answer from native for "${cmd}": ${answer}`;
  }
}

// ---- channels -------------------------------------------------------------

const CHANNEL_PREFIX = "__CHANNEL__:";
const channels = new Map<number, Channel<never>>();
let nextChannelId = 1;

/**
 * A stream of messages from native. Pass it inside invoke args; it travels
 * as "__CHANNEL__:<id>" and native addresses its messages by that id.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  // Native numbers messages per channel; ones that overtake earlier ones
  // wait here until the gap is filled.
  #nextIndex = 0;
  #pending = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this as unknown as Channel<never>);
  }

  /** Stops delivery; later messages for this id are dropped. */
  close(): void {
    channels.delete(this.id);
    this.#pending.clear();
  }

  toJSON(): string {
    return CHANNEL_PREFIX + this.id;
  }

  /** @internal Called by the delivery endpoint only. */
  receive(index: number, message: T): void {
    if (!Number.isInteger(index) || index < this.#nextIndex) return;
    this.#pending.set(index, message);
    while (this.#pending.has(this.#nextIndex)) {
      const next = this.#pending.get(this.#nextIndex) as T;
      this.#pending.delete(this.#nextIndex);
      this.#nextIndex++;
      safeCall(() => this.onmessage(next), `channel ${this.id} handler`);
    }
  }
}

// ---- local event listeners -------------------------------------------------

export interface BrevanoEvent<T> {
  event: string;
  /** Id of the listener receiving it. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: BrevanoEvent<T>) => void;

// Per event name, listener id -> callback; Map keeps registration order.
const listeners = new Map<string, Map<number, EventCallback<never>>>();
let nextListenerId = 1;

export function addListener<T>(event: string, callback: EventCallback<T>): number {
  const id = nextListenerId++;
  let forEvent = listeners.get(event);
  if (!forEvent) listeners.set(event, (forEvent = new Map()));
  forEvent.set(id, callback as EventCallback<never>);
  return id;
}

export function removeListener(event: string, id: number): void {
  const forEvent = listeners.get(event);
  if (!forEvent) return;
  forEvent.delete(id);
  if (forEvent.size === 0) listeners.delete(event);
}

function dispatchEvent(event: string, payload: unknown): void {
  const forEvent = listeners.get(event);
  if (!forEvent) return;
  // Snapshot: a listener may add or remove listeners while we iterate.
  for (const [id, callback] of [...forEvent]) {
    safeCall(() => callback({ event, id, payload } as BrevanoEvent<never>), `listener of "${event}"`);
  }
}

// ---- delivery endpoint ---------------------------------------------------

// Native evaluates deliver() as a script; an exception there would be lost
// on the native side, so every failure is reported here instead.
function safeCall(fn: () => unknown, what: string): void {
  try {
    const result = fn();
    if (result instanceof Promise) {
      result.catch((e: unknown) => console.error(`brevano: ${what} failed`, e));
    }
  } catch (e) {
    console.error(`brevano: ${what} failed`, e);
  }
}

function deliver(messageText: string): void {
  try {
    const message = JSON.parse(messageText) as Record<string, unknown>;
    if (message?.page !== pageToken) return; // meant for an earlier document of this view
    if (message?.kind === "event" && typeof message.event === "string") {
      dispatchEvent(message.event, message.payload);
    } else if (message?.kind === "channel" && typeof message.id === "number") {
      channels.get(message.id)?.receive(message.index as number, message.message as never);
    } else {
      console.error("brevano: unknown native message", messageText);
    }
  } catch (e) {
    console.error("brevano: cannot deliver native message", e);
  }
}

window.__BREVANO_IPC__ = { deliver, token: pageToken };
