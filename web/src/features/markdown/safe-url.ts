// The only URLs an answer may carry into the page: absolute links the native
// opener accepts. Anything else (javascript:, data:, relative paths that would
// resolve against the app's own scheme) is dropped, so the element renders
// without a target.
const OPENABLE = new Set(["http:", "https:", "mailto:", "tel:"]);

export function safeUrl(url: string): string {
  try {
    return OPENABLE.has(new URL(url).protocol) ? url : "";
  } catch {
    return "";
  }
}
