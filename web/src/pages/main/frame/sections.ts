import { ChartColumn, Clock, FileText, Settings, type LucideIcon } from "lucide-react";

export const SECTIONS = ["prompts", "history", "statistics", "settings"] as const;
export type Section = (typeof SECTIONS)[number];

/** The sidebar's entries, in the order shown. */
export const SIDEBAR_ENTRIES: ReadonlyArray<{ section: Section; labelKey: string; icon: LucideIcon }> = [
  { section: "prompts", labelKey: "sidebar.prompts", icon: FileText },
  { section: "history", labelKey: "sidebar.history", icon: Clock },
  { section: "statistics", labelKey: "sidebar.statistics", icon: ChartColumn },
  { section: "settings", labelKey: "sidebar.settings", icon: Settings },
];

/** The element of the settings page that the help navigation brings into view. */
export const HELP_SECTION_ID = "help-support";
