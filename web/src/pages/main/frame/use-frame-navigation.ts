import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../../../bridge";
import { followWhileMounted } from "../../../data/store-file";
import { markTabVisited, type VisitedSection } from "./checklist-visits";
import { HELP_SECTION_ID, type Section } from "./sections";

/** Sent by the tray's "Contact Support" entry. */
export const NAVIGATE_TO_SUPPORT_EVENT = "navigate-to-support";
/** Time for a fresh settings page to render before its help section is scrolled to. */
export const HELP_SCROLL_DELAY_MS = 100;

export interface FrameNavigation {
  section: Section;
  /** Identifies the settings page instance: a new number makes a new page. */
  settingsGeneration: number;
  /** The sidebar's choice; Settings opens a fresh settings page. */
  choose(section: Section): void;
  /** Opens a fresh settings page, also when one is shown. */
  openSettings(): void;
  /** Opens a fresh settings page and scrolls its help section into the middle of the view. */
  openHelp(): void;
}

/**
 * The main window's current section, starting at the prompts on every load.
 * Follows "navigate-to-support" while mounted.
 */
export function useFrameNavigation(
  recordVisit: (section: VisitedSection) => Promise<void> = markTabVisited,
): FrameNavigation {
  const [section, setSection] = useState<Section>("prompts");
  const [settingsGeneration, setSettingsGeneration] = useState(0);
  const helpTimer = useRef<number | undefined>(undefined);

  const openSettings = useCallback(() => {
    setSection("settings");
    setSettingsGeneration((generation) => generation + 1);
  }, []);

  const openHelp = useCallback(() => {
    openSettings();
    window.clearTimeout(helpTimer.current);
    helpTimer.current = window.setTimeout(() => {
      document.getElementById(HELP_SECTION_ID)?.scrollIntoView({ behavior: "smooth", block: "center" });
    }, HELP_SCROLL_DELAY_MS);
  }, [openSettings]);

  const choose = useCallback(
    (next: Section) => {
      if (next === "settings") return openSettings();
      setSection(next);
      if (next === "history" || next === "statistics") {
        recordVisit(next).catch((error: unknown) => console.error("Failed to mark tab visited:", error));
      }
    },
    [openSettings, recordVisit],
  );

  useEffect(() => () => window.clearTimeout(helpTimer.current), []);

  useEffect(
    () =>
      followWhileMounted(
        () => listen(NAVIGATE_TO_SUPPORT_EVENT, () => openHelp()),
        "Failed to listen for navigate-to-support:",
      ),
    [openHelp],
  );

  return { section, settingsGeneration, choose, openSettings, openHelp };
}
