// One store file as a page module uses it: opened on first use, the handle
// kept for the page's lifetime, and calls that arrive while the open runs
// wait for that same open. The file may already be open in native (by native
// code or another page); then the defaults given here are ignored, so every
// reader applies its own default for a missing key.
import { invoke, listen, loadStore, storeGet, storeSave, storeSet, type UnlistenFn } from "../bridge";

export const STORE_CHANGE_EVENT = "store://change";

/** The payload of "store://change", sent for every set and delete of any store. */
export interface StoreChange {
  path: string;
  resourceId: number;
  key: string;
  value: unknown;
  /** False after a delete; `value` is then null. */
  exists: boolean;
}

export interface StoreFileOptions {
  defaults?: Record<string, unknown>;
  /**
   * Keep a failed open: every later call fails with the same error until the
   * page is loaded again. Otherwise the next call tries to open again.
   */
  keepFailedOpen?: boolean;
}

export interface StoreFile {
  readonly path: string;
  /** The resource id of the open store; opens it on first use. */
  resourceId(): Promise<number>;
  /** The stored value, or undefined when the key is absent. */
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  /** Removes the key; resolves with whether it existed. */
  delete(key: string): Promise<boolean>;
  /** Every stored key with its value, in file order. */
  entries(): Promise<Array<[string, unknown]>>;
  save(): Promise<void>;
  /**
   * Calls back on every change of `key` in this store, made anywhere: with the
   * new value, or undefined when the key was deleted. Resolves once listening.
   */
  onKeyChange<T>(key: string, callback: (value: T | undefined) => void): Promise<UnlistenFn>;
}

export function storeFile(path: string, options: StoreFileOptions = {}): StoreFile {
  let opening: Promise<number> | undefined;

  const resourceId = (): Promise<number> => {
    if (!opening) {
      const attempt = loadStore(path, options.defaults);
      if (!options.keepFailedOpen) {
        attempt.catch(() => {
          if (opening === attempt) opening = undefined;
        });
      }
      opening = attempt;
    }
    return opening;
  };

  return {
    path,
    resourceId,
    get: async <T>(key: string) => storeGet<T>(await resourceId(), key),
    set: async (key, value) => storeSet(await resourceId(), key, value),
    delete: async (key) => invoke<boolean>("plugin:store|delete", { rid: await resourceId(), key }),
    entries: async () => invoke<Array<[string, unknown]>>("plugin:store|entries", { rid: await resourceId() }),
    save: async () => storeSave(await resourceId()),
    async onKeyChange<T>(key: string, callback: (value: T | undefined) => void) {
      const rid = await resourceId();
      return listen<StoreChange>(STORE_CHANGE_EVENT, ({ payload }) => {
        if (payload?.resourceId !== rid || payload.key !== key) return;
        callback(payload.exists ? (payload.value as T) : undefined);
      });
    },
  };
}

/**
 * Starts listening (which is asynchronous) and returns a synchronous stop,
 * for effects: a stop that comes before the listener is in place removes it
 * as soon as it is. A failure to listen is logged with `failureText`.
 */
export function followWhileMounted(start: () => Promise<UnlistenFn>, failureText: string): () => void {
  let stopped = false;
  let unlisten: UnlistenFn | undefined;
  start().then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error: unknown) => console.error(failureText, error),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
