// The set-up checklist's record of the sections the user has looked at,
// kept in checklist.json under visitedTabs.
import { storeFile } from "../../../data/store-file";

export type VisitedSection = "history" | "statistics";

const checklist = storeFile("checklist.json");

// Each mark reads, then writes the whole list: two quick visits must not
// both start from the same old list, so the marks run one after the other.
let marking: Promise<unknown> = Promise.resolve();

/** Appends the section to visitedTabs unless it is there already, and saves. */
export function markTabVisited(section: VisitedSection): Promise<void> {
  const mark = marking.then(async () => {
    const stored = await checklist.get<unknown>("visitedTabs");
    const visited = Array.isArray(stored) ? stored : [];
    if (visited.includes(section)) return;
    await checklist.set("visitedTabs", [...visited, section]);
    await checklist.save();
  });
  marking = mark.catch(() => {});
  return mark;
}
