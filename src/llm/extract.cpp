/*
 * Reads answer JSON through small accessors that return null or none, so a missing key, a
 * non-object value and a wrongly typed member all look the same. The text extractors try a fixed
 * order of answer shapes and fall back to empty text or none. Usage counts only when all three of
 * its counts are present. Error texts are built from the status code, a static table of reason
 * phrases and the body or error member.
 */
#include "llm/extract.h"

#include "framework/bridge/page.h"

namespace brevano::llm {
namespace {

using nlohmann::json;

// The pointer points into value and is valid only while value lives; arrays, strings and null have
// no members and give null.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> count_member(const json& value, std::string_view key) {
  const json* found = member(value, key);
  if (!found || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Rule 1: the non-empty string elements joined by LF; none when there are none.
std::optional<std::string> joined_output_text(const json& value) {
  const json* items = member(value, "output_text");
  if (!items || !items->is_array()) return std::nullopt;
  std::string out;
  bool any = false;
  for (const auto& item : *items) {
    // Non-string and empty elements are skipped without adding a separator, so ["a","",5,"b"]
    // gives "a\nb".
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) continue;
    if (any) out += '\n';
    out += item.get_ref<const std::string&>();
    any = true;
  }
  // An array holding only empty strings gives none, which lets the caller fall through to the next
  // answer shape.
  return any ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

// The shared part rule of chat content arrays.
std::string joined_parts(const json& parts) {
  // Parts are concatenated with no separator: a string part as it is, an object part by its
  // "text", anything else ignored. ["Hel", {"text":"lo"}, 3] gives "Hello".
  std::string out;
  for (const auto& part : parts) {
    if (part.is_string()) {
      out += part.get_ref<const std::string&>();
    } else if (const std::string* text = string_member(part, "text")) {
      out += *text;
    }
  }
  return out;
}

// A chat "content": a non-empty string, or parts whose text is non-empty.
std::optional<std::string> chat_content(const json* content) {
  if (!content) return std::nullopt;
  if (content->is_string()) {
    const auto& text = content->get_ref<const std::string&>();
    // An empty string counts as no content, so the delta reader can fall back to its "text"
    // member.
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  if (content->is_array()) {
    std::string text = joined_parts(*content);
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
  }
  return std::nullopt;
}

const json* first_choice(const json& value) {
  const json* choices = member(value, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  // Only the first choice is ever read; any later choices are ignored.
  return &(*choices)[0];
}

std::optional<TokenStats> usage_triple(const json* usage, std::string_view total, std::string_view input,
                                       std::string_view output) {
  if (!usage) return std::nullopt;
  auto t = count_member(*usage, total);
  auto i = count_member(*usage, input);
  auto o = count_member(*usage, output);
  // One missing or invalid count drops the whole usage instead of reporting a partial triple.
  if (!t || !i || !o) return std::nullopt;
  return TokenStats{*t, *i, *o};
}

struct ReasonPhrase {
  long status;
  const char* text;
};

// The standard reason phrases.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A linear search of the table; a code it does not list, such as 299, gives null.
const char* reason_phrase(long status) {
  for (const auto& phrase : kReasonPhrases) {
    if (phrase.status == status) return phrase.text;
  }
  return nullptr;
}

}  // namespace

std::string extract_text_from_openai_response(const json& value) {
  // The shapes are tried in order: top-level output_text, then the output items, then the nested
  // response's output_text.
  if (auto text = joined_output_text(value)) return *text;
  if (const json* output = member(value, "output"); output && output->is_array()) {
    std::string text;
    for (const auto& item : *output) {
      // A reasoning item's text is the model's thinking, not the answer.
      if (const std::string* type = string_member(item, "type"); type && *type == "reasoning") continue;
      const json* content = member(item, "content");
      if (!content || !content->is_array()) continue;
      for (const auto& part : *content) {
        // Text parts are concatenated with no separator, across items as well, so message items
        // holding "Hi" and " there" give "Hi there".
        if (const std::string* piece = string_member(part, "text")) text += *piece;
      }
    }
    // An empty result falls through to the nested "response" shape.
    if (!text.empty()) return text;
  }
  if (const json* response = member(value, "response")) {
    if (auto text = joined_output_text(*response)) return *text;
  }
  return {};
}

std::optional<TokenStats> extract_openai_usage(const json& value) {
  // Top-level usage wins; if any of its counts is missing, the nested response's usage is tried.
  if (auto usage = usage_triple(member(value, "usage"), "total_tokens", "input_tokens", "output_tokens")) return usage;
  if (const json* response = member(value, "response")) {
    return usage_triple(member(*response, "usage"), "total_tokens", "input_tokens", "output_tokens");
  }
  return std::nullopt;
}

std::string extract_text_from_openrouter_response(const json& value) {
  // The whole answer is read like a stream's final message, so missing or empty content gives an
  // empty string.
  return extract_openrouter_stream_message_content(value).value_or(std::string());
}

std::optional<TokenStats> extract_openrouter_usage(const json& value) {
  return usage_triple(member(value, "usage"), "total_tokens", "prompt_tokens", "completion_tokens");
}

std::optional<std::string> extract_openrouter_stream_delta(const json& value) {
  const json* choice = first_choice(value);
  const json* delta = choice ? member(*choice, "delta") : nullptr;
  if (!delta) return std::nullopt;
  // Delta content wins; an empty string, or parts with no text, fall through to the delta's
  // "text".
  if (auto content = chat_content(member(*delta, "content"))) return content;
  if (const std::string* text = string_member(*delta, "text"); text && !text->empty()) return *text;
  return std::nullopt;
}

std::optional<std::string> extract_openrouter_stream_message_content(const json& value) {
  const json* choice = first_choice(value);
  const json* message = choice ? member(*choice, "message") : nullptr;
  if (!message) return std::nullopt;
  return chat_content(member(*message, "content"));
}

std::string status_text(long status) {
  const char* reason = reason_phrase(status);
  // 404 gives "404 Not Found"; 299 gives "299 <unknown status code>".
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

std::string api_error_text(long status, std::string_view body) {
  std::string text = "API error (" + status_text(status) + "): ";
  text.append(body);
  return text;
}

std::string map_hosted_proxy_error(long status, std::string_view body) {
  // Parsing without exceptions: a body that is not JSON becomes a discarded value, which has no
  // members, so it falls through to the generic text instead of throwing.
  const json parsed = json::parse(body, nullptr, false);
  // Only a string "code" counts; {"code":42} falls back to the generic text with the raw body.
  if (const std::string* code = string_member(parsed, "code")) return *code;
  return api_error_text(status, body);
}

std::string responses_error_event_message(const json& value) {
  if (const json* error = member(value, "error")) {
    if (const std::string* message = string_member(*error, "message")) return *message;
  }
  if (const std::string* message = string_member(value, "message")) return *message;
  return "Unknown API error";
}

std::string responses_failed_message(const json& value) {
  if (const json* response = member(value, "response")) {
    if (const json* error = member(*response, "error")) {
      if (const std::string* message = string_member(*error, "message")) return *message;
    }
  }
  return "Response failed";
}

std::optional<std::string> answer_error_text(const json& value) {
  const json* error = member(value, "error");
  // An explicit null "error" is treated as absent.
  if (!error || error->is_null()) return std::nullopt;
  // Only the error member is written out; the other members of the answer are left behind.
  return framework::to_json_text(json{{"error", *error}});
}

}  // namespace brevano::llm
