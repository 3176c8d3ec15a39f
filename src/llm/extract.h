// Reading answers: text, streamed pieces and token usage out of parsed JSON
// of the two answer shapes (Responses API; chat completions of OpenRouter and
// the hosted proxy), and the error texts made from failing answers.
//
// Pure functions; none fails or logs. A missing or wrongly typed member
// counts as missing. A usage count counts only as a JSON integer from 0 to
// 2^64-1 (12.0, -1, "12" and null do not).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "llm/messages.h"

namespace brevano::llm {

// Responses API object: "output_text" strings joined by LF; else the text
// parts of the "content" of the "output" items (reasoning items skipped);
// else "response"."output_text". Empty when nothing is found.
std::string extract_text_from_openai_response(const nlohmann::json& value);
// "usage" (total/input/output_tokens), else "response"."usage".
std::optional<TokenStats> extract_openai_usage(const nlohmann::json& value);

// Chat completions: first choice's message content (a string or parts).
std::string extract_text_from_openrouter_response(const nlohmann::json& value);
// "usage" with total_tokens, prompt_tokens and completion_tokens.
std::optional<TokenStats> extract_openrouter_usage(const nlohmann::json& value);
// First choice's "delta": its "content", else its "text"; none when empty.
std::optional<std::string> extract_openrouter_stream_delta(const nlohmann::json& value);
// First choice's message content, none when empty.
std::optional<std::string> extract_openrouter_stream_message_content(const nlohmann::json& value);

// "401 Unauthorized": the code and its standard reason phrase, or
// "<unknown status code>" for a code without one.
std::string status_text(long status);
// "API error (401 Unauthorized): {body}".
std::string api_error_text(long status, std::string_view body);
// The hosted proxy's error body {"code": text}: the code as sent; otherwise
// the generic API error text with the raw body.
std::string map_hosted_proxy_error(long status, std::string_view body);

// The message of a Responses "error" event, nested ({"error":{"message"}})
// or flat ({"message"}), else "Unknown API error".
std::string responses_error_event_message(const nlohmann::json& value);
// The message inside "response"."error" of "response.failed", else "Response failed".
std::string responses_failed_message(const nlohmann::json& value);
// An answer or chat chunk that carries a top-level "error" (not null): the
// text {"error":…} holding it, which the page's error parser reads (message,
// or the provider's raw message). None otherwise.
std::optional<std::string> answer_error_text(const nlohmann::json& value);

}  // namespace brevano::llm
