// Turns the text of a failed run into what the result view shows: a title
// key, a detail (a text, or the key API_REQUEST_FAILED, which the view
// translates) and, for the status form, the status text.

export const API_ERROR = "promptResult.error.apiError";
export const API_ERROR_WITH_STATUS = "promptResult.error.apiErrorWithStatus";
export const API_REQUEST_FAILED = "promptResult.error.apiRequestFailed";
export const SOMETHING_WENT_WRONG = "promptResult.error.somethingWentWrong";

export interface ParsedApiError {
  titleKey: string;
  detail: string;
  /** Only for the status form: what the native text put between "API error (" and ")". */
  statusCode?: string;
}

const DETAIL_LIMIT = 200;

// The native form "API error (<status>): <body>"; the body may span lines.
const NATIVE_API_ERROR = /^API error \(([^)]*)\): ([\s\S]*)$/;

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null;

const nonEmptyText = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// OpenRouter wraps the upstream provider's own error body as a JSON text in
// error.metadata.raw; its message says more than the wrapper's.
function messageFromBody(body: unknown): string | null {
  if (!isObject(body)) return null;
  if ("error" in body && isObject(body.error)) {
    const error = body.error;
    const raw = isObject(error.metadata) ? nonEmptyText(error.metadata.raw) : null;
    if (raw !== null) {
      const inner = parseJson(raw);
      const innerMessage = isObject(inner) && isObject(inner.error) ? nonEmptyText(inner.error.message) : null;
      if (innerMessage !== null) return innerMessage;
    }
    const message = nonEmptyText(error.message);
    if (message !== null) return message;
  }
  return nonEmptyText(body.message);
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error || "Unknown error";
  if (isObject(error) && typeof error.message === "string" && error.message !== "") return error.message;
  return "Unknown error";
}

// Cut by code points so a character outside the BMP is never split in half.
function shorten(text: string): string {
  const chars = Array.from(text);
  return chars.length <= DETAIL_LIMIT ? text : `${chars.slice(0, DETAIL_LIMIT).join("")}...`;
}

export function parseApiError(error: unknown): ParsedApiError {
  const text = messageOf(error);

  const native = NATIVE_API_ERROR.exec(text);
  const message = messageFromBody(parseJson(native ? native[2]! : text));
  if (message !== null) return { titleKey: API_ERROR, detail: message };

  if (text.includes("API error")) {
    const open = text.indexOf("API error (");
    const close = open === -1 ? -1 : text.indexOf(")", open + "API error (".length);
    const statusCode = close === -1 ? "Error" : text.slice(open + "API error (".length, close);
    return { titleKey: API_ERROR_WITH_STATUS, detail: API_REQUEST_FAILED, statusCode };
  }

  return { titleKey: SOMETHING_WENT_WRONG, detail: shorten(text) };
}
