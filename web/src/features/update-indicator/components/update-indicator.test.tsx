import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { renderWithPage } from "../../../test/render";
import { UpdateIndicator } from "./update-indicator";

let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
});
afterAll(() => native.uninstall());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  native.stores.deleteNative("update-state.json", "AVAILABLE_UPDATE");
});

const UPDATE = { version: "2.4.0", body: "Fixes", date: "2025-03-01", channel: "stable" };
const button = () => screen.queryByRole("button", { name: "Update v2.4.0 available" });

describe("visibility", () => {
  it("stays hidden while reading, then shows the stored update", async () => {
    native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", UPDATE);
    const { container } = renderWithPage(<UpdateIndicator />);
    expect(container.innerHTML).toBe("");
    await waitFor(() => expect(button()).not.toBeNull());

    fireEvent.focus(button()!);
    const tooltip = await screen.findByRole("tooltip");
    expect([...tooltip.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "Update v2.4.0 available",
      "Open main app to install",
    ]);
  });

  it("appears when the checker stores an update and goes when it is deleted, without remounting", async () => {
    const { container } = renderWithPage(<UpdateIndicator />);
    await waitFor(() => expect(native.callsOf("plugin:event|listen").length).toBeGreaterThan(0));
    await waitFor(() => expect(native.callsOf("plugin:store|get").length).toBeGreaterThan(0));
    expect(container.innerHTML).toBe("");

    act(() => native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", UPDATE));
    await waitFor(() => expect(button()).not.toBeNull());

    act(() => void native.stores.deleteNative("update-state.json", "AVAILABLE_UPDATE"));
    await waitFor(() => expect(container.innerHTML).toBe(""));
  });
});

describe("click", () => {
  it.each([
    { name: "opens the main window", answer: {}, logged: null },
    { name: "logs a failure to open it", answer: { error: "no main window" }, logged: "no main window" },
  ])("$name", async ({ answer, logged }) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    native.bridge.handle("show_main_window", answer);
    native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", UPDATE);
    renderWithPage(<UpdateIndicator />);
    await waitFor(() => expect(button()).not.toBeNull());
    const before = native.bridge.callsOf("show_main_window").length;

    fireEvent.click(button()!);
    await waitFor(() => expect(native.bridge.callsOf("show_main_window")).toHaveLength(before + 1));
    expect(native.bridge.callsOf("show_main_window")[before].args ?? {}).toEqual({});
    if (logged === null) {
      await new Promise((r) => setTimeout(r, 10));
      expect(error).not.toHaveBeenCalled();
    } else {
      await waitFor(() =>
        expect(error).toHaveBeenCalledWith("Failed to show main window:", logged),
      );
    }
  });
});
