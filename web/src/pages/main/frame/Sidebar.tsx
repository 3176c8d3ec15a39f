import { LifeBuoy } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../../ui";
import { SIDEBAR_ENTRIES, type Section } from "./sections";

export interface SidebarProps {
  section: Section;
  onChoose(section: Section): void;
  onContact(): void;
  /** The update entry, when an update for the user's channel is available. */
  update?: ReactNode;
  version: ReactNode;
}

export function Sidebar({ section, onChoose, onContact, update, version }: SidebarProps) {
  const { t } = useTranslation();
  return (
    <aside className="flex h-full w-56 shrink-0 flex-col border-r border-border bg-sidebar">
      <nav className="flex flex-col gap-1 p-3 pt-16">
        {SIDEBAR_ENTRIES.map(({ section: entry, labelKey, icon: Icon }) => {
          const current = entry === section;
          return (
            <button
              key={entry}
              type="button"
              aria-current={current ? "page" : undefined}
              onClick={() => onChoose(entry)}
              className={cn(
                "flex w-full items-center gap-2.5 rounded-md border px-3 py-1.5 text-left text-sm font-medium transition-colors",
                current
                  ? "border-sidebar-border bg-sidebar-accent text-sidebar-accent-foreground"
                  : "border-transparent text-muted-foreground hover:bg-sidebar-accent/70 hover:text-sidebar-foreground",
              )}
            >
              <Icon aria-hidden className="size-4 shrink-0" />
              {t(labelKey)}
            </button>
          );
        })}
      </nav>
      <div className="mt-auto flex flex-col gap-2 p-3 pt-0">
        <div className="flex flex-col gap-0.5 border-t border-sidebar-border pt-2">
          {update}
          <button
            type="button"
            onClick={onContact}
            className="flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-xs text-muted-foreground transition-colors hover:bg-sidebar-accent/70 hover:text-sidebar-foreground"
          >
            <LifeBuoy aria-hidden className="size-3.5 shrink-0" />
            {t("sidebar.contact")}
          </button>
        </div>
        {version}
      </div>
    </aside>
  );
}
