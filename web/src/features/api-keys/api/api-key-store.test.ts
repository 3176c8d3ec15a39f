import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { deleteApiKey, getApiKey, saveApiKey } from "./api-key-store";

let native: FakeNative;
beforeEach(async () => {
  native = await installFakeNative();
});
afterEach(() => {
  vi.restoreAllMocks();
  native.uninstall();
});

describe("API-key store", () => {
  it("keeps one key per provider under the account brevano", async () => {
    await expect(getApiKey("openai")).resolves.toBeNull();
    await saveApiKey("openai", "sk-one");
    await saveApiKey("openai", "sk-two");
    await saveApiKey("openrouter", "sk-or-1");
    expect([native.keyring.get("openai"), native.keyring.get("openrouter")]).toEqual(["sk-two", "sk-or-1"]);
    await expect(getApiKey("openai")).resolves.toBe("sk-two");
    expect(native.callsOf("plugin:keyring|set_password")[0]!.args).toEqual({
      service: "openai",
      user: "brevano",
      password: "sk-one",
    });

    await deleteApiKey("openai");
    await expect(getApiKey("openai")).resolves.toBeNull();
    expect(native.callsOf("plugin:keyring|delete_password").map((c) => c.args)).toEqual([
      { service: "openai", user: "brevano" },
    ]);
  });

  it("fails to delete a key that is not there, with the keyring's error", async () => {
    await expect(deleteApiKey("openrouter")).rejects.toBe("No matching entry found in secure storage");
  });

  it("logs a refused save and passes the error on", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    native.fail("plugin:keyring|set_password", "Cannot create an item in a locked collection");
    await expect(saveApiKey("openai", "sk")).rejects.toBe("Cannot create an item in a locked collection");
    expect(logged).toHaveBeenCalledWith("Error saving API Key", "Cannot create an item in a locked collection");
    expect(native.keyring.size).toBe(0);
  });

  it("passes a failed read on, so a request fails with the keyring's text", async () => {
    native.fail("plugin:keyring|get_password", "The keyring is locked");
    await expect(getApiKey("openai")).rejects.toBe("The keyring is locked");
  });
});
