import { addListener, invoke, removeListener, type EventCallback } from "./ipc";

export type { BrevanoEvent, EventCallback } from "./ipc";
export type UnlistenFn = () => void;

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

function checkEventName(event: string): void {
  if (typeof event !== "string" || !EVENT_NAME.test(event)) {
    throw `invalid event name ${JSON.stringify(event)}: only letters, digits, "-", "/", ":" and "_" are allowed`;
  }
}

/** Subscribes to a native or app-wide event. Rejects (and keeps nothing) if native refuses. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  checkEventName(event);
  const id = addListener(event, handler);
  try {
    await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
  } catch (e) {
    removeListener(event, id);
    throw e;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    removeListener(event, id);
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}

/** Like listen, but the handler runs for the first event only. */
export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    return handler(e);
  });
  // The event may have arrived before native confirmed the subscription.
  if (fired) unlisten();
  return unlisten;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  await invoke("plugin:event|emit", { event, payload });
}
