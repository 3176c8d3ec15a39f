// The page logger: one per page. While debug mode is on, each line goes to the
// page console as "[ISO time] [TS:category] message" and to the native debug
// log through "write_frontend_log". Logging never waits and never fails its
// caller.
//
// The flag is read from settings.json at the first use and kept. Lines logged
// before it is known wait in a list: they are sent (without console output)
// once the flag reads true and dropped once it reads false.
import { invoke, loadStore, storeGet } from "../bridge";

export type DebugFlagReader = () => Promise<boolean>;

/** Reads `DEBUG_MODE_ENABLED` of settings.json; absent or not `true` is off. */
export const readDebugModeSetting: DebugFlagReader = async () => {
  const rid = await loadStore("settings.json");
  return (await storeGet<unknown>(rid, "DEBUG_MODE_ENABLED")) === true;
};

export interface MonitorInfo {
  name: string | null;
  size: { width: number; height: number };
  scaleFactor: number;
  position: { x: number; y: number };
}

export interface DisplayInfo {
  monitors: MonitorInfo[];
  current: MonitorInfo | null;
}

export interface WindowInfo {
  innerSize: { width: number; height: number };
  outerSize: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
  visible: boolean;
  focused: boolean;
}

/** Where the environment report takes its facts from. */
export interface EnvironmentSources {
  /** The stored API key of a provider, or null. */
  readApiKey(provider: string): Promise<string | null>;
  displays(): Promise<DisplayInfo>;
  window(): Promise<WindowInfo>;
  online(): boolean;
}

const API_KEY_ACCOUNT = "brevano";
const API_KEY_PROVIDERS = ["openai", "openrouter"] as const;

// The window as the web view itself sees it, in physical pixels.
async function webViewWindow(): Promise<WindowInfo> {
  const scale = window.devicePixelRatio || 1;
  const physical = (value: number) => Math.round(value * scale);
  return {
    innerSize: { width: physical(window.innerWidth), height: physical(window.innerHeight) },
    outerSize: { width: physical(window.outerWidth), height: physical(window.outerHeight) },
    position: { x: physical(window.screenX), y: physical(window.screenY) },
    scaleFactor: scale,
    visible: document.visibilityState === "visible",
    focused: document.hasFocus(),
  };
}

export const defaultEnvironmentSources: EnvironmentSources = {
  // Only whether a key exists is reported; the key itself never leaves here.
  readApiKey: (provider) =>
    invoke<string | null>("plugin:keyring|get_password", { service: provider, user: API_KEY_ACCOUNT }),
  // The page cannot enumerate monitors by itself; the report says so.
  displays: () => Promise.reject("monitor queries are not available to the page"),
  window: webViewWindow,
  online: () => navigator.onLine,
};

/** The figures of one finished language-model request; a missing figure shows as "?". */
export type RequestReport =
  | {
      ok: true;
      provider: string;
      model: string;
      tokens?: { total?: number; input?: number; output?: number };
      outputLength?: number;
      latencyMs?: number;
    }
  | { ok: false; provider: string; model: string; error?: string | null; latencyMs?: number };

const figure = (value: number | undefined | null): string =>
  value === undefined || value === null ? "?" : String(value);

export function formatRequestReport(report: RequestReport): string {
  if (report.ok) {
    const tokens = report.tokens ?? {};
    return [
      "=== LLM Request Completed ===",
      "  Status: SUCCESS",
      `  Provider: ${report.provider}`,
      `  Model: ${report.model}`,
      `  Tokens: ${figure(tokens.total)} total (${figure(tokens.input)} in, ${figure(tokens.output)} out)`,
      `  Output Length: ${figure(report.outputLength)} chars`,
      `  Latency: ${figure(report.latencyMs)}ms`,
    ].join("\n");
  }
  return [
    "=== LLM Request Failed ===",
    "  Status: FAILED",
    `  Provider: ${report.provider}`,
    `  Model: ${report.model}`,
    `  Error: ${report.error || "unknown"}`,
    `  Latency: ${figure(report.latencyMs)}ms`,
  ].join("\n");
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export interface PageLogger {
  /** The everyday call; never waits. */
  log(category: string, message: string): void;
  /** Tells the logger the current debug setting. */
  setFlag(enabled: boolean): void;
  /** Lines about keys, displays, window and network; only while debug mode is on. Never fails. */
  environmentReport(): Promise<void>;
  /** One "LLM" line describing a finished request. */
  requestReport(report: RequestReport): void;
}

export interface PageLoggerOptions {
  readFlag?: DebugFlagReader;
  sources?: Partial<EnvironmentSources>;
}

export function createPageLogger(options: PageLoggerOptions = {}): PageLogger {
  const readSetting = options.readFlag ?? readDebugModeSetting;
  const sources: EnvironmentSources = { ...defaultEnvironmentSources, ...options.sources };

  let flag: boolean | undefined; // undefined: not read yet
  let waiting: Array<[string, string]> = [];
  let reading: Promise<boolean> | null = null;

  const send = (category: string, message: string): Promise<void> =>
    invoke<null>("write_frontend_log", { category, message }).then(
      () => undefined,
      () => undefined,
    );

  const applyFlag = (enabled: boolean) => {
    flag = enabled;
    const pending = waiting;
    waiting = [];
    // Sent in order: each call is posted before the next one starts.
    if (enabled) for (const [category, message] of pending) void send(category, message);
  };

  const readFlag = (): Promise<boolean> => {
    if (flag !== undefined) return Promise.resolve(flag);
    reading ??= readSetting().then(
      (enabled) => {
        reading = null;
        // A value given by setFlag meanwhile is newer than this read.
        if (flag === undefined) applyFlag(enabled === true);
        return flag as boolean;
      },
      () => {
        // Not cached: the waiting lines stay and the next call reads again.
        reading = null;
        return false;
      },
    );
    return reading;
  };

  const line = (category: string, message: string): Promise<void> => {
    console.log(`[${new Date().toISOString()}] [TS:${category}] ${message}`);
    return send(category, message);
  };

  const log = (category: string, message: string): void => {
    if (flag === undefined) {
      waiting.push([category, message]);
      void readFlag();
      return;
    }
    if (flag) void line(category, message);
  };

  const apiKeyLine = async (): Promise<string> => {
    const parts: string[] = [];
    for (const provider of API_KEY_PROVIDERS) {
      try {
        const key = await sources.readApiKey(provider);
        parts.push(`${provider}=${typeof key === "string" && key.length > 0 ? "configured" : "not configured"}`);
      } catch {
        parts.push(`${provider}=error`);
      }
    }
    return parts.join(", ");
  };

  const displayLines = async (): Promise<string[]> => {
    try {
      const { monitors, current } = await sources.displays();
      const lines = [`Monitor count: ${monitors.length}`];
      if (current) {
        lines.push(
          `Current monitor: ${current.name || "unnamed"}, size=${current.size.width}x${current.size.height}, ` +
            `scale=${current.scaleFactor}, position=(${current.position.x}, ${current.position.y})`,
        );
      }
      if (monitors.length > 1) {
        monitors.forEach((m, i) =>
          lines.push(
            `  Monitor ${i + 1}: ${m.name || "unnamed"}, size=${m.size.width}x${m.size.height}, scale=${m.scaleFactor}`,
          ),
        );
      }
      return lines;
    } catch (e) {
      return [`Failed to get monitor info: ${errorText(e)}`];
    }
  };

  const windowLine = async (): Promise<string> => {
    try {
      const w = await sources.window();
      return (
        `Inner size: ${w.innerSize.width}x${w.innerSize.height}, ` +
        `outer size: ${w.outerSize.width}x${w.outerSize.height}, ` +
        `position: (${w.position.x}, ${w.position.y}), scale: ${w.scaleFactor}, ` +
        `visible: ${w.visible}, focused: ${w.focused}`
      );
    } catch (e) {
      return `Failed to get window info: ${errorText(e)}`;
    }
  };

  const environmentReport = async (): Promise<void> => {
    try {
      if (!(await readFlag())) return;
      await line("FRONTEND", "=== Frontend Environment Info ===");
      await line("API_KEYS", await apiKeyLine());
      for (const text of await displayLines()) await line("DISPLAY", text);
      await line("WINDOW", await windowLine());
      await line("NETWORK", `Online: ${sources.online()}`);
      await line("FRONTEND", "=== End Frontend Info ===");
    } catch {
      // A diagnostic report must never break the page that asked for it.
    }
  };

  return {
    log,
    setFlag: (enabled) => applyFlag(enabled),
    environmentReport,
    requestReport: (report) => log("LLM", formatRequestReport(report)),
  };
}

/** This page's logger. */
export const pageLogger: PageLogger = createPageLogger();
