import { useCallback, useEffect, useRef, useState } from "react";
import { listen, relaunch } from "../../../bridge";
import { followWhileMounted } from "../../../data/store-file";
import { translate } from "../../../i18n";
import { toast } from "../../../ui";
import { useSettings } from "../../settings/hooks/use-settings";
import { channelOf, currentChannel } from "../api/update-channel";
import { updateStateStore, type UpdateInfo } from "../api/update-state-store";
import { downloadAndInstall, findRelease, type DownloadMessage } from "../api/updater";

export const UPDATE_AVAILABLE_EVENT = "update-available";
export const UPDATE_CLEARED_EVENT = "update-cleared";

/** The payload of "update-available". */
export interface UpdateFoundEvent {
  update: UpdateInfo;
  isNew: boolean;
}

export interface UpdateController {
  /** The update this controller knows of, or null. */
  updateInfo: UpdateInfo | null;
  isInstalling: boolean;
  /** Bytes received by the running installation; 0 when one starts. */
  downloadProgress: number;
  /** The download's length; 0 while unknown. */
  downloadTotal: number;
  /**
   * Installs the newest release of the user's channel (no downgrade) and
   * restarts the application. Resolves whether that happened; never rejects:
   * every failure is shown as a toast.
   */
  installUpdate(): Promise<boolean>;
}

/**
 * The page side of updates, one instance per component that uses it. It
 * knows the update announced by the native checks, takes over a stored one
 * of the user's channel when it starts and deletes one of the other channel.
 */
export function useUpdateController(): UpdateController {
  const { settings, isLoading: settingsLoading } = useSettings();
  const betaEnabled = settings.BETA_CHANNEL_ENABLED;

  const [updateInfo, setUpdateInfoState] = useState<UpdateInfo | null>(null);
  const [isInstalling, setInstalling] = useState(false);
  const [downloadProgress, setDownloadProgress] = useState(0);
  const [downloadTotal, setDownloadTotal] = useState(0);

  // installUpdate decides on what is known at the moment of the call, not at the last render.
  const known = useRef<UpdateInfo | null>(null);
  const betaRef = useRef(betaEnabled);
  betaRef.current = betaEnabled;
  const setUpdateInfo = useCallback((update: UpdateInfo | null) => {
    known.current = update;
    setUpdateInfoState(update);
  }, []);

  // The events carry every check's outcome, whatever its channel.
  useEffect(() => {
    const stopAvailable = followWhileMounted(
      () =>
        listen<UpdateFoundEvent | null>(UPDATE_AVAILABLE_EVENT, ({ payload }) => {
          console.log("Received update-available event:", payload);
          if (payload?.update) setUpdateInfo(payload.update);
        }),
      "Failed to listen for update-available:",
    );
    const stopCleared = followWhileMounted(
      () =>
        listen(UPDATE_CLEARED_EVENT, () => {
          console.log("Received update-cleared event");
          setUpdateInfo(null);
        }),
      "Failed to listen for update-cleared:",
    );
    return () => {
      stopAvailable();
      stopCleared();
    };
  }, [setUpdateInfo]);

  // The stored update, once the channel is known and again whenever it changes.
  useEffect(() => {
    if (settingsLoading) return;
    let current = true;
    const channel = currentChannel(betaEnabled);
    (async () => {
      try {
        const stored = await updateStateStore.getAvailableUpdate();
        if (!current || !stored) return;
        const storedChannel = channelOf(stored);
        if (storedChannel !== channel) {
          console.log(
            `Clearing stale update: ${stored.version} (${storedChannel}) doesn't match current channel (${channel})`,
          );
          await updateStateStore.clearUpdate();
        } else {
          setUpdateInfo(stored);
        }
      } catch (error) {
        console.error("Failed to load initial update state:", error);
      }
    })();
    return () => {
      current = false;
    };
  }, [settingsLoading, betaEnabled, setUpdateInfo]);

  const installUpdate = useCallback(async (): Promise<boolean> => {
    if (!known.current) {
      toast.error(translate("settings.softwareUpdates.noUpdateToInstall"));
      return false;
    }
    setInstalling(true);
    setDownloadProgress(0);
    setDownloadTotal(0);
    const channel = currentChannel(betaRef.current);

    try {
      // Whatever the service offers now is installed, even a newer release than the known one.
      const release = await findRelease(channel, false);
      if (!release) {
        setUpdateInfo(null);
        setInstalling(false);
        toast.info(translate("settings.softwareUpdates.upToDate"));
        return false;
      }
      await downloadAndInstall(release, (message: DownloadMessage) => {
        switch (message.event) {
          case "Started": {
            const length = message.data?.contentLength ?? 0;
            setDownloadProgress(0);
            setDownloadTotal(length);
            console.log(`Started downloading ${length} bytes`);
            break;
          }
          case "Progress": {
            const chunk = message.data?.chunkLength ?? 0;
            setDownloadProgress((received) => received + chunk);
            break;
          }
          case "Finished":
            console.log("Download finished");
            break;
        }
      });
      console.log("Update installed");
      setInstalling(false);
      toast.success(translate("update.updateInstalled"));
    } catch (error) {
      console.error("Failed to install update:", error);
      toast.error(translate("settings.softwareUpdates.installFailed"));
      setInstalling(false);
      return false;
    }

    try {
      await updateStateStore.clearUpdate();
      setUpdateInfo(null);
    } catch (error) {
      console.error("Failed to clear the installed update:", error);
    }
    try {
      await relaunch();
      return true;
    } catch (error) {
      console.error("Failed to relaunch app:", error);
      toast.error(translate("update.relaunchFailed"));
      return false;
    }
  }, [setUpdateInfo]);

  return { updateInfo, isInstalling, downloadProgress, downloadTotal, installUpdate };
}
