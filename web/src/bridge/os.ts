import type { BrevanoOsInfo } from "./ipc";

// Native injects window.__BREVANO_OS__ before any page script runs; outside
// the app (tests, a plain browser) it is missing and we report Linux defaults.
function field(key: keyof BrevanoOsInfo, fallback: string): string {
  const value = window.__BREVANO_OS__?.[key];
  return typeof value === "string" ? value : fallback;
}

export const osType = (): string => field("os_type", "linux");
export const platform = (): string => field("platform", "linux");
export const arch = (): string => field("arch", "unknown");
export const family = (): string => field("family", "unknown");
export const version = (): string => field("version", "unknown");
export const locale = (): string => field("locale", "unknown");
// Linux executables carry no extension.
export const exeExtension = (): string => field("exe_extension", "");
