import { useSettings } from "../../../features/settings/hooks/use-settings";
import { isOfferedOnChannel } from "../../../features/update/api/update-channel";
import { UpdateButton } from "../../../features/update/components/update-button";
import { VersionLine } from "../../../features/update/components/version-line";
import { useUpdateController } from "../../../features/update/hooks/use-update-controller";
import type { VisitedSection } from "./checklist-visits";
import { ApiKeyBanner } from "./ApiKeyBanner";
import { DragStrip } from "./DragStrip";
import { SectionPlaceholder } from "./SectionPlaceholder";
import { Sidebar } from "./Sidebar";
import { useFrameNavigation } from "./use-frame-navigation";

const CONTENT_COLUMN = "mx-auto w-full max-w-5xl px-8 pt-16";

/** The main window: drag strip, sidebar and the current section's page. */
export function MainFrame({ recordVisit }: { recordVisit?: (section: VisitedSection) => Promise<void> }) {
  const navigation = useFrameNavigation(recordVisit);
  const { section, settingsGeneration } = navigation;
  const { settings } = useSettings();
  const betaEnabled = settings.BETA_CHANNEL_ENABLED;
  const updates = useUpdateController();
  const { updateInfo } = updates;

  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <DragStrip />
      <div className="flex min-h-0 flex-1">
        <Sidebar
          section={section}
          onChoose={navigation.choose}
          onContact={navigation.openHelp}
          update={
            isOfferedOnChannel(updateInfo, betaEnabled) && (
              <UpdateButton
                update={updateInfo}
                isInstalling={updates.isInstalling}
                downloadProgress={updates.downloadProgress}
                downloadTotal={updates.downloadTotal}
                onInstall={() => void updates.installUpdate()}
              />
            )
          }
          version={<VersionLine betaEnabled={betaEnabled} />}
        />
        <main className="flex min-w-0 flex-1 flex-col overflow-hidden bg-background">
          <ApiKeyBanner onOpenSettings={navigation.openSettings} />
          {section === "history" ? (
            // The history page scrolls its own list.
            <div className={`${CONTENT_COLUMN} flex min-h-0 flex-1 flex-col`}>
              <SectionPlaceholder section="history" />
            </div>
          ) : (
            <div className="min-h-0 flex-1 overflow-y-auto" data-testid="content-scroll">
              <div className={`${CONTENT_COLUMN} pb-8`}>
                {section === "settings" ? (
                  <SectionPlaceholder key={settingsGeneration} section="settings" />
                ) : (
                  <SectionPlaceholder key={section} section={section} />
                )}
              </div>
            </div>
          )}
        </main>
      </div>
    </div>
  );
}
