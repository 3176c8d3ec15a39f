import { openUrl } from "../../../bridge";
import { pageLogger } from "../../../lib/logger";

/** Hands a link from an answer to the system's opener; a refusal is only logged. */
export function openLink(url: string): void {
  openUrl(url).catch((error: unknown) => {
    pageLogger.log("OPENER", `Could not open link: ${error instanceof Error ? error.message : String(error)}`);
  });
}
