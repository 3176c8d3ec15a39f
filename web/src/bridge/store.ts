import { invoke } from "./ipc";

/**
 * Opens a key-value store file of the data directory (or joins the one
 * already open) and resolves with its resource id. `defaults` count only for
 * the first opener in the process.
 */
export function loadStore(path: string, defaults?: Record<string, unknown>): Promise<number> {
  return invoke("plugin:store|load", defaults === undefined ? { path } : { path, options: { defaults } });
}

/** The stored value of `key`, or undefined when the key is absent. */
export async function storeGet<T>(rid: number, key: string): Promise<T | undefined> {
  const [value, exists] = await invoke<[T, boolean]>("plugin:store|get", { rid, key });
  return exists ? value : undefined;
}

/** Replaces the value of `key` in memory; native writes the file a little later, or at storeSave. */
export async function storeSet(rid: number, key: string, value: unknown): Promise<void> {
  await invoke("plugin:store|set", { rid, key, value });
}

/** Writes the whole store to its file now. */
export async function storeSave(rid: number): Promise<void> {
  await invoke("plugin:store|save", { rid });
}
