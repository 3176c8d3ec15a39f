import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { createPageLogger, formatRequestReport, readDebugModeSetting, type RequestReport } from "./logger";

let bridge: FakeBridge;
let consoleLog: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  bridge = installFakeBridge();
  consoleLog = vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A flag read that the test settles by hand. */
function controlledFlag() {
  const reads: Array<{ resolve: (v: boolean) => void; reject: (e: unknown) => void }> = [];
  const readFlag = () => new Promise<boolean>((resolve, reject) => reads.push({ resolve, reject }));
  return { readFlag, reads };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const sent = () => bridge.callsOf("write_frontend_log").map((c) => c.args);

describe("page logger", () => {
  it("keeps early lines until the flag reads true, then sends them in order without console output", async () => {
    const { readFlag, reads } = controlledFlag();
    const logger = createPageLogger({ readFlag });
    logger.log("INIT", "first");
    logger.log("VIEW", "second");
    await settle();
    expect(reads).toHaveLength(1); // one read in flight, not one per line
    expect(sent()).toEqual([]);

    reads[0].resolve(true);
    await settle();
    expect(sent()).toEqual([
      { category: "INIT", message: "first" },
      { category: "VIEW", message: "second" },
    ]);
    expect(consoleLog).not.toHaveBeenCalled();

    logger.log("ACTION", "third");
    await settle();
    expect(sent()).toHaveLength(3);
    expect(consoleLog).toHaveBeenCalledTimes(1);
  });

  it("drops everything when the flag reads false, and retries after a failed read", async () => {
    const { readFlag, reads } = controlledFlag();
    const logger = createPageLogger({ readFlag });
    logger.log("INIT", "a");
    reads[0].reject("store unavailable");
    await settle();
    logger.log("INIT", "b"); // the failed read was not cached: read again, "a" still waits
    expect(reads).toHaveLength(2);
    reads[1].resolve(true);
    await settle();
    expect(sent()).toEqual([
      { category: "INIT", message: "a" },
      { category: "INIT", message: "b" },
    ]);

    const off = controlledFlag();
    const quiet = createPageLogger({ readFlag: off.readFlag });
    quiet.log("INIT", "x");
    off.reads[0].resolve(false);
    await settle();
    quiet.log("INIT", "y");
    await quiet.environmentReport();
    await settle();
    expect(off.reads).toHaveLength(1);
    expect(sent()).toHaveLength(2);
    expect(consoleLog).not.toHaveBeenCalled();
  });

  it("setFlag decides for the waiting lines and wins over a read still in flight", async () => {
    const { readFlag, reads } = controlledFlag();
    const logger = createPageLogger({ readFlag });
    logger.log("INIT", "lost");
    logger.setFlag(false);
    logger.setFlag(true);
    reads[0].resolve(false); // older than the setFlag calls
    await settle();
    expect(sent()).toEqual([]);
    logger.log("SELECT", "kept");
    await settle();
    expect(sent()).toEqual([{ category: "SELECT", message: "kept" }]);

    const other = createPageLogger({ readFlag: controlledFlag().readFlag });
    other.log("INIT", "early");
    other.setFlag(true);
    await settle();
    expect(sent()).toContainEqual({ category: "INIT", message: "early" });
  });

  it("writes '[ISO time] [TS:category] message' and ignores a failing send", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-03-01T14:05:09.042Z"));
    bridge.handle("write_frontend_log", { error: "write_frontend_log is not available in this version" });
    const logger = createPageLogger({ readFlag: async () => true });
    logger.setFlag(true);
    logger.log("VIEW", "shown");
    await settle();
    expect(consoleLog.mock.calls).toEqual([["[2025-03-01T14:05:09.042Z] [TS:VIEW] shown"]]);
    expect(sent()).toEqual([{ category: "VIEW", message: "shown" }]);
  });

  it("reads DEBUG_MODE_ENABLED of settings.json through the store service", async () => {
    bridge.handle("plugin:store|load", { result: 7 });
    for (const [answer, expected] of [
      [[true, true], true],
      [[null, false], false],
      [["true", true], false],
    ] as const) {
      bridge.handle("plugin:store|get", { result: answer });
      await expect(readDebugModeSetting()).resolves.toBe(expected);
    }
    expect(bridge.callsOf("plugin:store|load")[0].args).toEqual({ path: "settings.json" });
    expect(bridge.callsOf("plugin:store|get")[0].args).toEqual({ rid: 7, key: "DEBUG_MODE_ENABLED" });
  });
});

describe("environment report", () => {
  it("sends its lines in order, waiting for each, and reports failures as lines", async () => {
    const monitor = (name: string | null, x: number) => ({
      name,
      size: { width: 2560, height: 1440 },
      scaleFactor: 2,
      position: { x, y: 0 },
    });
    const logger = createPageLogger({
      readFlag: async () => true,
      sources: {
        readApiKey: async (provider) => {
          if (provider === "openai") return "sk-secret";
          throw "keyring locked";
        },
        displays: async () => ({ monitors: [monitor("DP-1", 0), monitor(null, 2560)], current: monitor("DP-1", 0) }),
        window: () => Promise.reject(new Error("window not found")),
        online: () => true,
      },
    });
    await logger.environmentReport();
    expect(sent()).toEqual(
      [
        ["FRONTEND", "=== Frontend Environment Info ==="],
        ["API_KEYS", "openai=configured, openrouter=error"],
        ["DISPLAY", "Monitor count: 2"],
        ["DISPLAY", "Current monitor: DP-1, size=2560x1440, scale=2, position=(0, 0)"],
        ["DISPLAY", "  Monitor 1: DP-1, size=2560x1440, scale=2"],
        ["DISPLAY", "  Monitor 2: unnamed, size=2560x1440, scale=2"],
        ["WINDOW", "Failed to get window info: window not found"],
        ["NETWORK", "Online: true"],
        ["FRONTEND", "=== End Frontend Info ==="],
      ].map(([category, message]) => ({ category, message })),
    );
    expect(JSON.stringify(bridge.calls)).not.toContain("sk-secret");
    expect(consoleLog).toHaveBeenCalledTimes(9);
  });
});

describe("request report", () => {
  it.each<[string, RequestReport, string[]]>([
    [
      "success",
      {
        ok: true,
        provider: "openai",
        model: "gpt-5-nano",
        tokens: { total: 30, input: 10, output: 20 },
        outputLength: 42,
        latencyMs: 812,
      },
      [
        "=== LLM Request Completed ===",
        "  Status: SUCCESS",
        "  Provider: openai",
        "  Model: gpt-5-nano",
        "  Tokens: 30 total (10 in, 20 out)",
        "  Output Length: 42 chars",
        "  Latency: 812ms",
      ],
    ],
    [
      "success with missing figures",
      { ok: true, provider: "openrouter", model: "a/b", tokens: { total: 0 } },
      [
        "=== LLM Request Completed ===",
        "  Status: SUCCESS",
        "  Provider: openrouter",
        "  Model: a/b",
        "  Tokens: 0 total (? in, ? out)",
        "  Output Length: ? chars",
        "  Latency: ?ms",
      ],
    ],
    [
      "failure",
      { ok: false, provider: "openai", model: "m", error: "403 Forbidden", latencyMs: 5 },
      [
        "=== LLM Request Failed ===",
        "  Status: FAILED",
        "  Provider: openai",
        "  Model: m",
        "  Error: 403 Forbidden",
        "  Latency: 5ms",
      ],
    ],
    [
      "failure without text",
      { ok: false, provider: "openai", model: "m", error: null, latencyMs: 0 },
      [
        "=== LLM Request Failed ===",
        "  Status: FAILED",
        "  Provider: openai",
        "  Model: m",
        "  Error: unknown",
        "  Latency: 0ms",
      ],
    ],
  ])("%s", async (_, report, lines) => {
    expect(formatRequestReport(report)).toBe(lines.join("\n"));
    const logger = createPageLogger({ readFlag: async () => true });
    logger.setFlag(true);
    logger.requestReport(report);
    await settle();
    expect(sent()).toEqual([{ category: "LLM", message: lines.join("\n") }]);
  });
});
