// Every key of the page query cache. Keys are lists of names, and a key is a
// prefix of the keys below it: invalidating queryKeys.statistics.all() also
// reaches every period and the checklist's run count. Build keys only here,
// so a read and the invalidation that must reach it cannot drift apart.

export type ProviderId = "openai" | "openrouter";

export const queryKeys = {
  prompts: {
    all: () => ["prompts"] as const,
    detail: (id: string) => ["prompts", id] as const,
  },
  /** The prompt window's list of all runs. */
  promptRuns: () => ["promptRuns"] as const,
  /** The history page's paged run list. */
  promptRunsInfinite: () => ["promptRunsInfinite"] as const,
  /** Everything derived from the runs; marked stale whenever runs are deleted or cleared. */
  statistics: {
    all: () => ["statistics"] as const,
    period: (period: string) => ["statistics", period] as const,
    checklistAggregate: () => ["statistics", "checklist-aggregate"] as const,
  },
  settings: () => ["settings"] as const,
  loadingColor: () => ["loading-color"] as const,
  /** `AVAILABLE_UPDATE` of update-state.json as this page last read or heard it. */
  updateState: () => ["update-state"] as const,
  theme: () => ["theme"] as const,
  language: () => ["language"] as const,
  apiKey: (provider: ProviderId) => ["apiKey", provider] as const,
  openRouterModels: () => ["openrouter-models"] as const,
  modelEndpoints: (modelId: string) => ["model-endpoints", modelId] as const,
  appVersion: () => ["appVersion"] as const,
  onboarding: {
    all: () => ["onboarding"] as const,
    shouldShow: () => ["onboarding", "shouldShow"] as const,
  },
  checklist: () => ["checklist"] as const,
  permissions: {
    accessibility: () => ["permissions", "accessibility"] as const,
  },
  globalShortcut: () => ["global-shortcut"] as const,
  globalShortcutClipboard: () => ["global-shortcut-clipboard"] as const,
};
