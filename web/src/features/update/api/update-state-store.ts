// update-state.json as the pages use it. Only the native update checker
// writes the found update; the pages read it, follow it and delete it.
import type { UnlistenFn } from "../../../bridge";
import { storeFile, type StoreFile } from "../../../data/store-file";

export const UPDATE_STATE_FILE = "update-state.json";
const AVAILABLE_UPDATE = "AVAILABLE_UPDATE";

/** A found release; the native side always writes all four keys, null for an absent value. */
export interface UpdateInfo {
  version: string;
  body: string | null;
  date: string | null;
  channel: string | null;
}

export interface UpdateStateStore {
  /** The stored update, or null when there is none. */
  getAvailableUpdate(): Promise<UpdateInfo | null>;
  /** Deletes the stored update and saves the file. */
  clearUpdate(): Promise<void>;
  /** Calls back on every change of the stored update: the new one, or null once deleted. */
  onUpdate(callback: (update: UpdateInfo | null) => void): Promise<UnlistenFn>;
}

export function createUpdateStateStore(
  // Opened with no defaults; a failed open stays failed for the page's lifetime.
  file: StoreFile = storeFile(UPDATE_STATE_FILE, { keepFailedOpen: true }),
): UpdateStateStore {
  return {
    getAvailableUpdate: async () => (await file.get<UpdateInfo>(AVAILABLE_UPDATE)) ?? null,
    async clearUpdate() {
      await file.delete(AVAILABLE_UPDATE);
      await file.save();
    },
    onUpdate: (callback) => file.onKeyChange<UpdateInfo>(AVAILABLE_UPDATE, (update) => callback(update ?? null)),
  };
}

/** This page's update-state store. */
export const updateStateStore: UpdateStateStore = createUpdateStateStore();
