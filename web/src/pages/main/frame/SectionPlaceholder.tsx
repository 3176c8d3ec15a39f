import { useTranslation } from "react-i18next";
import { HELP_SECTION_ID, type Section } from "./sections";

const TITLE_KEYS: Record<Section, string> = {
  prompts: "prompts.title",
  history: "history.title",
  statistics: "statistics.title",
  settings: "settings.title",
};

/** Stands in for a section's page: its title (and, for the settings, the help section). */
export function SectionPlaceholder({ section }: { section: Section }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-8" data-section={section}>
      <h1 className="text-2xl font-semibold tracking-tight">{t(TITLE_KEYS[section])}</h1>
      {section === "settings" && (
        <section id={HELP_SECTION_ID} className="flex flex-col gap-1">
          <h2 className="text-base font-medium">{t("settings.help.title")}</h2>
          <p className="text-sm text-muted-foreground">{t("settings.help.description")}</p>
        </section>
      )}
    </div>
  );
}
