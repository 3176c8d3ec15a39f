// Provider API keys in the system keyring: one entry per provider, the
// service being the provider id and the account "brevano". Keys live nowhere
// else; the page that runs a request reads the key and passes it along.
import { invoke } from "../../../bridge";
import type { ProviderId } from "../../../data/query-keys";

export type { ProviderId };

/** The providers that take a key, in the order the pages list them. */
export const API_KEY_PROVIDERS = ["openai", "openrouter"] as const satisfies readonly ProviderId[];

const ACCOUNT = "brevano";

/** The stored key, or null when there is none. A failing keyring rejects with its error. */
export function getApiKey(provider: ProviderId): Promise<string | null> {
  return invoke<string | null>("plugin:keyring|get_password", { service: provider, user: ACCOUNT });
}

/** Stores the key under the provider, replacing an earlier one. */
export async function saveApiKey(provider: ProviderId, apiKey: string): Promise<void> {
  try {
    await invoke("plugin:keyring|set_password", { service: provider, user: ACCOUNT, password: apiKey });
  } catch (error) {
    console.error("Error saving API Key", error);
    throw error;
  }
}

/** Removes the provider's entry; fails with the keyring's error, also when there is none. */
export async function deleteApiKey(provider: ProviderId): Promise<void> {
  await invoke("plugin:keyring|delete_password", { service: provider, user: ACCOUNT });
}
