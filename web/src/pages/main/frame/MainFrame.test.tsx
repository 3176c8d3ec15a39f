import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { UpdateInfo } from "../../../features/update/api/update-state-store";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderWithPage } from "../../../test/render";
import { Toaster } from "../../../ui";
import { MainFrame } from "./MainFrame";

let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
});
afterAll(() => native.uninstall());

const scrolls: Array<{ id: string; options: unknown; at: number }> = [];

beforeEach(() => {
  native.reset();
  native.answer("plugin:app|version", "2.0.0");
  native.stores.setNative("settings.json", "BETA_CHANNEL_ENABLED", false);
  native.stores.deleteNative("update-state.json", "AVAILABLE_UPDATE");
  native.stores.deleteNative("checklist.json", "visitedTabs");
  scrolls.length = 0;
  // jsdom does not scroll; record what would be brought into view.
  Element.prototype.scrollIntoView = function (this: Element, options?: unknown) {
    scrolls.push({ id: this.id, options, at: performance.now() });
  };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function renderFrame() {
  const view = renderWithPage(
    <>
      <MainFrame />
      <Toaster />
    </>,
  );
  const sidebar = () => within(screen.getByRole("complementary"));
  return { ...view, sidebar };
}

const entry = (name: string) => screen.getByRole("button", { name });
const currentSection = () => document.querySelector("[data-section]")?.getAttribute("data-section");
const release = (version: string, channel: string | null = null): UpdateInfo => ({ version, body: null, date: null, channel });

/** Waits until the frame follows the events it listens to. */
async function listening(...events: string[]) {
  await waitFor(() => {
    const heard = native.callsOf("plugin:event|listen").map((c) => c.args!.event);
    for (const event of events) expect(heard).toContain(event);
  });
}

describe("navigation", () => {
  it("starts at the prompts, switches sections and records only visits of history and statistics", async () => {
    renderFrame();
    expect(currentSection()).toBe("prompts");
    expect(entry("Prompts").getAttribute("aria-current")).toBe("page");

    for (const [label, section] of [
      ["History", "history"],
      ["Statistics", "statistics"],
      ["History", "history"],
      ["Prompts", "prompts"],
      ["Settings", "settings"],
    ]) {
      fireEvent.click(entry(label!));
      expect(currentSection()).toBe(section);
      expect(screen.getAllByRole("button").filter((b) => b.getAttribute("aria-current") === "page")).toEqual([
        entry(label!),
      ]);
    }
    await waitFor(() => expect(native.stores.saved("checklist.json")?.visitedTabs).toEqual(["history", "statistics"]));
    // The history page scrolls its own list; every other section scrolls in the frame.
    fireEvent.click(entry("History"));
    expect(screen.queryByTestId("content-scroll")).toBeNull();
    fireEvent.click(entry("Statistics"));
    expect(screen.getByTestId("content-scroll")).toBeTruthy();
  });

  it.each([
    ["the sidebar's Settings entry", () => fireEvent.click(entry("Settings"))],
    ["the API-key banner", () => fireEvent.click(entry("Add an API key (OpenAI or OpenRouter) in Settings to start using Brevano"))],
  ])("%s opens a new settings page, also when one is shown", async (_, open) => {
    renderFrame();
    await screen.findByText(/Add an API key/);
    open();
    const first = document.querySelector("[data-section=settings]");
    expect(first).toBeTruthy();
    open();
    const second = document.querySelector("[data-section=settings]");
    expect(second).toBeTruthy();
    expect(second).not.toBe(first);
    expect(first!.isConnected).toBe(false);
  });

  it.each([
    ["the contact entry", () => fireEvent.click(entry("Contact Support"))],
    ["the tray's navigate-to-support", () => native.emit("navigate-to-support")],
  ])("%s opens the settings and 100 ms later centres the help section", async (_, trigger) => {
    renderFrame();
    await listening("navigate-to-support");
    const start = performance.now();
    act(trigger);
    expect(currentSection()).toBe("settings");
    expect(scrolls).toEqual([]);
    await waitFor(() => expect(scrolls).toHaveLength(1));
    expect(scrolls[0]).toMatchObject({ id: "help-support", options: { behavior: "smooth", block: "center" } });
    expect(scrolls[0]!.at - start).toBeGreaterThanOrEqual(95);
  });

  it("stops following navigate-to-support when the frame goes away", async () => {
    const { unmount } = renderFrame();
    await listening("navigate-to-support");
    unmount();
    expect(native.callsOf("plugin:event|unlisten").map((c) => c.args!.event)).toContain("navigate-to-support");
  });
});

describe("update entry", () => {
  it.each([
    ["a pre-release on the beta channel is shown", "2.1.0-beta.1", true, true],
    ["a pre-release on the stable channel is hidden", "2.1.0-beta.1", false, false],
    ["a release on the stable channel is shown", "2.1.0", false, true],
    ["a release on the beta channel is hidden", "2.1.0", true, false],
    ["an empty version is hidden", "", false, false],
  ])("%s", async (_, version, beta, shown) => {
    native.stores.setNative("settings.json", "BETA_CHANNEL_ENABLED", beta);
    renderFrame();
    // The version line marks the beta channel once the settings are read.
    await waitFor(() => expect(screen.getByTestId("version-line").textContent).toBe(beta ? "v2.0.0BETA" : "v2.0.0"));
    await listening("update-available");
    // The event carries a check of either channel; the entry applies the user's channel.
    act(() => native.emit("update-available", { update: release(version), isNew: true }));
    const label = `Update to v${version}`;
    if (shown) expect(await screen.findByRole("button", { name: label })).toBeTruthy();
    else {
      await new Promise((r) => setTimeout(r, 30));
      expect(screen.queryByRole("button", { name: /^Update to/ })).toBeNull();
    }
  });

  it("appears on update-available and goes on update-cleared", async () => {
    renderFrame();
    await listening("update-available", "update-cleared");
    expect(screen.queryByRole("button", { name: /^Update to/ })).toBeNull();
    act(() => native.emit("update-available", { update: release("2.1.0", "stable"), isNew: true }));
    await screen.findByRole("button", { name: "Update to v2.1.0" });
    act(() => native.emit("update-cleared"));
    await waitFor(() => expect(screen.queryByRole("button", { name: /^Update to/ })).toBeNull());
  });

  it.each([
    ["of the user's channel is shown and kept", release("2.1.0", "stable"), true],
    ["of the other channel is deleted", release("2.1.0", "beta"), false],
    ["without a channel goes by its version", release("2.1.0-beta.2"), false],
  ])("a stored update %s", async (_, stored, kept) => {
    native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", stored);
    renderFrame();
    if (kept) {
      await screen.findByRole("button", { name: `Update to v${stored.version}` });
      expect(native.stores.contents("update-state.json")).toHaveProperty("AVAILABLE_UPDATE");
    } else {
      await waitFor(() => expect(native.callsOf("plugin:store|save")).toHaveLength(1));
      expect(native.callsOf("plugin:store|delete").map((c) => c.args!.key)).toEqual(["AVAILABLE_UPDATE"]);
      expect(native.stores.saved("update-state.json")).not.toHaveProperty("AVAILABLE_UPDATE");
      expect(screen.queryByRole("button", { name: /^Update to/ })).toBeNull();
    }
  });

  it("reports a refused installation with the translated error and stays offered", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    // What native answers while no updater service is registered.
    native.fail("plugin:updater|check", "Command plugin:updater|check not allowed by ACL");
    native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", release("2.1.0", "stable"));
    renderFrame();
    fireEvent.click(await screen.findByRole("button", { name: "Update to v2.1.0" }));
    expect(await screen.findByText("Failed to install update. Please try again.")).toBeTruthy();
    expect(log).toHaveBeenCalledWith("Failed to install update:", "Command plugin:updater|check not allowed by ACL");
    const button = await screen.findByRole("button", { name: "Update to v2.1.0" });
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(native.callsOf("plugin:process|restart")).toEqual([]);
    expect(native.stores.contents("update-state.json")).toHaveProperty("AVAILABLE_UPDATE");
  });

  it("shows the download while installing, then clears the update and restarts", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", release("2.1.0", "stable"));
    native.answer("plugin:updater|check", { rid: 7, version: "2.1.0" });
    let sendDownload: ((message: unknown) => void) | undefined;
    let finish: (() => void) | undefined;
    native.answer("plugin:updater|download_and_install", (args: Record<string, unknown>) => {
      const channel = Number(String(args.onEvent).replace("__CHANNEL__:", ""));
      let index = 0;
      sendDownload = (message) => native.bridge.sendChannel(channel, index++, message);
      return null;
    });
    // The installation answers only when the test lets it finish.
    const bridge = window.webkit!.messageHandlers!.brevano!;
    const postMessage = bridge.postMessage;
    bridge.postMessage = (raw: string) => {
      const answer = postMessage(raw);
      if (JSON.parse(raw).cmd !== "plugin:updater|download_and_install") return answer;
      return new Promise((resolve) => (finish = () => resolve(JSON.stringify(null))));
    };
    onTestFinished(() => {
      bridge.postMessage = postMessage;
    });
    renderFrame();

    fireEvent.click(await screen.findByRole("button", { name: "Update to v2.1.0" }));
    const installing = await screen.findByRole("button", { name: "Installing v2.1.0" });
    expect((installing as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(sendDownload).toBeDefined());
    expect(native.callsOf("plugin:updater|check")[0]!.args).toEqual({
      allowDowngrades: false,
      headers: { "X-Channel": "stable" },
    });

    const bar = screen.getByRole("progressbar");
    const fill = () => bar.querySelector("[data-part=fill]") as HTMLElement;
    // No length yet: a pulsing third and the preparing text.
    expect(screen.getByText("Preparing download...")).toBeTruthy();
    expect(fill().className).toContain("w-1/3");

    act(() => sendDownload!({ event: "Started", data: { contentLength: 10_485_760 } }));
    act(() => sendDownload!({ event: "Progress", data: { chunkLength: 4_194_304 } }));
    act(() => sendDownload!({ event: "Progress", data: { chunkLength: 1_048_576 } }));
    await screen.findByText("5.0 MB / 10.0 MB");
    expect(bar.getAttribute("aria-valuenow")).toBe("50");
    expect(fill().style.width).toBe("50%");

    act(() => sendDownload!({ event: "Finished" }));
    await act(async () => finish!());
    expect(await screen.findByText("Update installed! Relaunching...")).toBeTruthy();
    await waitFor(() => expect(native.callsOf("plugin:process|restart")).toHaveLength(1));
    expect(native.stores.saved("update-state.json")).not.toHaveProperty("AVAILABLE_UPDATE");
    expect(screen.queryByRole("button", { name: /Update to|Installing/ })).toBeNull();
  });
});
