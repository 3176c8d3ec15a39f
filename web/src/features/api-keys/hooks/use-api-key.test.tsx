import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { createTestQueryClient, renderPageHook } from "../../../test/render";
import { useApiKey, useConfiguredProviders } from "./use-api-key";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  native.uninstall();
});

// The settings tab of one provider and the banner share one page cache.
function renderSettingsAndBanner() {
  return renderPageHook(() => ({ openai: useApiKey("openai"), providers: useConfiguredProviders() }), {
    client: createTestQueryClient(),
  });
}

describe("useApiKey", () => {
  it("reads the key, then follows saves and deletes once the keyring has done them", async () => {
    native.keyring.set("openai", "sk-old");
    native.delay("plugin:keyring|get_password", 30);
    const { result } = renderSettingsAndBanner();
    expect(result.current.openai).toMatchObject({ apiKey: null, isLoading: true });
    expect(result.current.providers.isLoading).toBe(true);
    await waitFor(() => expect(result.current.openai.apiKey).toBe("sk-old"));

    native.delay("plugin:keyring|get_password", null);
    native.delay("plugin:keyring|set_password", 200);
    act(() => result.current.openai.saveApiKey("sk-new"));
    await waitFor(() => expect(result.current.openai.isSavingApiKey).toBe(true));
    expect(result.current.openai.apiKey).toBe("sk-old");
    await waitFor(() => expect(result.current.openai.apiKey).toBe("sk-new"));
    expect(result.current.providers.configuredProviders).toEqual(["openai"]);

    await act(() => result.current.openai.deleteApiKeyAsync());
    await waitFor(() => expect(result.current.openai.apiKey).toBeNull());
    expect(result.current.providers.hasAnyApiKey).toBe(false);
    expect(native.keyring.get("openai")).toBeNull();
  });

  type Hook = ReturnType<typeof useApiKey>;
  it.each([
    ["a refused save", "plugin:keyring|set_password", "locked collection", (h: Hook) => h.saveApiKeyAsync("sk-new")],
    ["a delete of a missing entry", null, "No matching entry found in secure storage", (h: Hook) => h.deleteApiKeyAsync()],
  ])("keeps the cached key after %s and passes the error on", async (_, failing, error, change) => {
    if (failing) native.keyring.set("openai", "sk-old");
    if (failing) native.fail(failing, error);
    const { result } = renderSettingsAndBanner();
    await waitFor(() => expect(result.current.openai.isLoading).toBe(false));
    const before = result.current.openai.apiKey;
    await act(() => expect(change(result.current.openai)).rejects.toBe(error));
    expect(result.current.openai.apiKey).toBe(before);
  });

  it("shows no key and the error when the keyring cannot be read", async () => {
    native.fail("plugin:keyring|get_password", "The keyring is locked");
    const { result } = renderSettingsAndBanner();
    await waitFor(() => expect(result.current.openai.error).toBe("The keyring is locked"));
    expect(result.current.openai.apiKey).toBeNull();
    expect(result.current.providers).toMatchObject({ isLoading: false, hasAnyApiKey: false });
  });
});

describe("useConfiguredProviders", () => {
  it.each<[string, Record<string, string>, string[]]>([
    ["no keys", {}, []],
    ["both keys", { openai: "sk", openrouter: "sk-or" }, ["openai", "openrouter"]],
    ["only OpenRouter", { openrouter: "sk-or" }, ["openrouter"]],
    ["an empty OpenAI key", { openai: "", openrouter: "sk-or" }, ["openrouter"]],
  ])("with %s", async (_, keys, configured) => {
    for (const [provider, key] of Object.entries(keys)) native.keyring.set(provider, key);
    const { result } = renderPageHook(() => useConfiguredProviders());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current).toEqual({
      hasOpenAI: configured.includes("openai"),
      hasOpenRouter: configured.includes("openrouter"),
      hasAnyApiKey: configured.length > 0,
      isLoading: false,
      configuredProviders: configured,
    });
  });
});
