import { describe, expect, it } from "vitest";
import {
  API_ERROR,
  API_ERROR_WITH_STATUS,
  API_REQUEST_FAILED,
  SOMETHING_WENT_WRONG,
  parseApiError,
  type ParsedApiError,
} from "./parse-api-error";

const openRouterBody = (raw: string) =>
  JSON.stringify({ error: { message: "Provider returned error", code: 400, metadata: { raw, provider_name: "X" } } });
const long = "Request failed: " + "x".repeat(300);

describe("parseApiError", () => {
  it.each<[string, unknown, ParsedApiError]>([
    [
      "a status text whose body is a JSON error with a message",
      'API error (429 Too Many Requests): {"error":{"message":"Rate limit exceeded","code":429}}',
      { titleKey: API_ERROR, detail: "Rate limit exceeded" },
    ],
    [
      "the same status with a body that is not JSON",
      "API error (429 Too Many Requests): slow down",
      { titleKey: API_ERROR_WITH_STATUS, detail: API_REQUEST_FAILED, statusCode: "429 Too Many Requests" },
    ],
    [
      "a body spread over lines",
      'API error (400 Bad Request): {\n  "error": {\n    "message": "Invalid model"\n  }\n}',
      { titleKey: API_ERROR, detail: "Invalid model" },
    ],
    [
      "OpenRouter's wrapped provider error: the inner message wins",
      `API error (400 Bad Request): ${openRouterBody('{"error":{"message":"context too long"}}')}`,
      { titleKey: API_ERROR, detail: "context too long" },
    ],
    [
      "a wrapped raw that is not JSON: the outer message",
      `API error (400 Bad Request): ${openRouterBody("upstream said no")}`,
      { titleKey: API_ERROR, detail: "Provider returned error" },
    ],
    [
      "an error without a message falls to the top-level message",
      'API error (400 Bad Request): {"error":{"message":""},"message":"top level"}',
      { titleKey: API_ERROR, detail: "top level" },
    ],
    [
      "a whole text that is a JSON body",
      '{"error":"bad","message":"plain body"}',
      { titleKey: API_ERROR, detail: "plain body" },
    ],
    [
      "a JSON body without usable members",
      'API error (500 Internal Server Error): {"detail":"boom"}',
      { titleKey: API_ERROR_WITH_STATUS, detail: API_REQUEST_FAILED, statusCode: "500 Internal Server Error" },
    ],
    [
      "a JSON body of null",
      "API error (502 Bad Gateway): null",
      { titleKey: API_ERROR_WITH_STATUS, detail: API_REQUEST_FAILED, statusCode: "502 Bad Gateway" },
    ],
    [
      "a message that is not a string",
      'API error (400 Bad Request): {"error":{"message":42}}',
      { titleKey: API_ERROR_WITH_STATUS, detail: API_REQUEST_FAILED, statusCode: "400 Bad Request" },
    ],
    [
      "'API error' without a status",
      "Unknown API error",
      { titleKey: API_ERROR_WITH_STATUS, detail: API_REQUEST_FAILED, statusCode: "Error" },
    ],
    [
      "an unknown status code",
      "API error (599 <unknown status code>): x",
      { titleKey: API_ERROR_WITH_STATUS, detail: API_REQUEST_FAILED, statusCode: "599 <unknown status code>" },
    ],
    [
      "a transport failure",
      new Error("Request failed: error sending request"),
      { titleKey: SOMETHING_WENT_WRONG, detail: "Request failed: error sending request" },
    ],
    [
      "a text of exactly 200 characters",
      "y".repeat(200),
      { titleKey: SOMETHING_WENT_WRONG, detail: "y".repeat(200) },
    ],
    ["a longer text, cut to 200", long, { titleKey: SOMETHING_WENT_WRONG, detail: `${long.slice(0, 200)}...` }],
    [
      "a cut that would split a character in two",
      "z".repeat(199) + "😀😀",
      { titleKey: SOMETHING_WENT_WRONG, detail: "z".repeat(199) + "😀..." },
    ],
    ["an error without a message", new Error(""), { titleKey: SOMETHING_WENT_WRONG, detail: "Unknown error" }],
    ["no error at all", undefined, { titleKey: SOMETHING_WENT_WRONG, detail: "Unknown error" }],
  ])("%s", (_, error, expected) => {
    expect(parseApiError(error)).toEqual(expected);
  });
});
