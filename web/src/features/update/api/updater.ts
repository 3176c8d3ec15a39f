// The framework's updater service as the page uses it: ask for the newest
// release of a channel, then download and install it while the service
// reports the download on a channel. The service verifies every download
// before it replaces the application. Where the service is not registered,
// both calls are refused and the caller reports that refusal.
import { Channel, invoke } from "../../../bridge";

export type UpdateChannel = "beta" | "stable";

/** A release the service offers: a handle to it and its version. */
export interface Release {
  rid: number;
  version: string;
}

/** What the service reports while it downloads: "Started", any number of "Progress", "Finished". */
export type DownloadMessage =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number | null } }
  | { event: "Finished"; data?: unknown };

/** The release the service offers for `channel` now, or null when there is none. */
export function findRelease(channel: UpdateChannel, allowDowngrades: boolean): Promise<Release | null> {
  return invoke<Release | null>("plugin:updater|check", { allowDowngrades, headers: { "X-Channel": channel } });
}

/** Resolves once the release is in place; rejects on any failure of the download or the installation. */
export async function downloadAndInstall(release: Release, onMessage: (message: DownloadMessage) => void): Promise<void> {
  const channel = new Channel<DownloadMessage>(onMessage);
  try {
    await invoke("plugin:updater|download_and_install", { rid: release.rid, onEvent: channel });
  } finally {
    channel.close();
  }
}
