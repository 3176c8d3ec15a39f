import type { UpdateInfo } from "./update-state-store";
import type { UpdateChannel } from "./updater";

/** The channel the user follows: the stored BETA_CHANNEL_ENABLED. */
export function currentChannel(betaEnabled: boolean): UpdateChannel {
  return betaEnabled ? "beta" : "stable";
}

/** A stored update's channel; a record without one goes by its version ("-" marks a pre-release). */
export function channelOf(update: UpdateInfo): UpdateChannel {
  if (update.channel === "beta" || update.channel === "stable") return update.channel;
  return update.version.includes("-") ? "beta" : "stable";
}

/**
 * Whether an update belongs to the user's channel by its version alone: a
 * pre-release (with "-") on the beta channel, a release on the stable one.
 */
export function isOfferedOnChannel(update: UpdateInfo | null, betaEnabled: boolean): update is UpdateInfo {
  return !!update?.version && update.version.includes("-") === betaEnabled;
}
