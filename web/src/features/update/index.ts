// Software updates on the page side: the stored update, the update
// controller, the sidebar's update entry and the version line.
export { updateStateStore, createUpdateStateStore, UPDATE_STATE_FILE, type UpdateInfo, type UpdateStateStore } from "./api/update-state-store";
export { channelOf, currentChannel, isOfferedOnChannel } from "./api/update-channel";
export type { UpdateChannel } from "./api/updater";
export { useStoredUpdate, storedUpdateQuery } from "./hooks/use-stored-update";
export {
  useUpdateController,
  UPDATE_AVAILABLE_EVENT,
  UPDATE_CLEARED_EVENT,
  type UpdateController,
  type UpdateFoundEvent,
} from "./hooks/use-update-controller";
export { useAppVersion, appVersionQuery } from "./hooks/use-app-version";
export { UpdateButton, downloadPercent, type UpdateButtonProps } from "./components/update-button";
export { VersionLine } from "./components/version-line";
