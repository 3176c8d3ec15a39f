import { act } from "react";
import { createRoot } from "react-dom/client";
import { useTranslation } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { i18n, translate } from ".";

// React warns about act() outside a test environment unless told.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(async () => {
  await i18n.changeLanguage("en");
});

describe("page translator", () => {
  it("resolves a key in both languages and falls back to English, then to the key", async () => {
    expect(translate("sidebar.history")).toBe("History");
    expect(translate("update.updateTo", { version: "2.1.0" })).toBe("Update to v2.1.0");

    await i18n.changeLanguage("de");
    expect(translate("sidebar.history")).toBe("Verlauf");
    expect(translate("update.updateTo", { version: "2.1.0" })).toBe("Auf v2.1.0 aktualisieren");
    // German has no text of its own for the two global-shortcut blocks.
    expect(translate("settings.shortcuts.primaryLabel")).toBe("Open prompt window");
    expect(translate("sidebar.nothing")).toBe("sidebar.nothing");
    // A key naming a whole group of texts is not a text either.
    expect(translate("sidebar")).toBe("sidebar");
  });

  it("picks the _one or _other text by count and writes the count as plain digits", async () => {
    const cases: Array<[string, number, string]> = [
      ["history.totalRuns", 1, "1 run total"],
      ["history.totalRuns", 0, "0 runs total"],
      ["history.totalRuns", 12345, "12345 runs total"],
      ["browseLibrary.selectedCount", 0, "0 prompts selected"],
      ["browseLibrary.selectedCount", 1, "1 prompt selected"],
      ["browseLibrary.addedCount", 2, "Added 2 prompts"],
      ["statistics.runs", 1, "1 run"],
      ["history.clearAllConfirm.description", 3, "This will permanently delete all 3 runs. This cannot be undone."],
    ];
    for (const [key, count, expected] of cases) {
      expect(translate(key, { count }), `${key} with ${count}`).toBe(expected);
    }
    await i18n.changeLanguage("de");
    expect(translate("history.totalRuns", { count: 1 })).toBe("1 Ausführung insgesamt");
    expect(translate("history.totalRuns", { count: 2 })).toBe("2 Ausführungen insgesamt");
  });

  it("inserts values as they are and keeps markers that have no value", () => {
    expect(translate("prompts.deleted", { name: "<b>Tom & Jerry's</b> a/b \"q\"" })).toBe(
      "Deleted prompt: <b>Tom & Jerry's</b> a/b \"q\"",
    );
    expect(translate("promptTemplateInput.insertVariable", { input: "input" })).toBe("Insert input variable");
    expect(translate("promptTemplateInput.insertVariable")).toBe("Insert {{input}} variable");
    expect(translate("promptLibrary.prompts.translate-german.prompt")).toBe(
      "Translate the following text to German. Only output the translation, nothing else:\n\n{{input}}",
    );
  });

  it("re-renders components when the language changes", async () => {
    function Label() {
      const { t } = useTranslation();
      return <span>{t("sidebar.settings")}</span>;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<Label />));
    expect(host.textContent).toBe("Settings");
    await act(async () => {
      await i18n.changeLanguage("de");
    });
    expect(host.textContent).toBe("Einstellungen");
    act(() => root.unmount());
  });
});
