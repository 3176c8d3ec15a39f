// The three request routes (OpenAI Responses, OpenRouter chat completions,
// the maker's hosted proxy): route choice, JSON bodies with their key order
// and omission rules, addresses and headers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/transport.h"

namespace brevano::llm {

// Sent with every request on every route.
inline constexpr std::string_view kSystemPrompt =
    "You are an AI called Brevano. You should only return the result of whatever the user's prompt was. Never return "
    "more unnecessary phrases such as 'here you go' etc. You should only ever return purely what the user asked for.";

enum class Route { OpenAI, OpenRouter, Hosted };

// Hosted flag first; then exactly "openrouter"; anything else is OpenAI.
Route choose_route(bool hosted, std::string_view provider);
// OpenRouter and the hosted proxy answer in the chat-completions format.
inline bool uses_chat_format(Route route) { return route != Route::OpenAI; }

struct ReasoningConfig {
  std::string effort;
};
struct TextConfig {
  std::string verbosity;
};

struct OpenAIRequestBody {
  std::string model;
  std::string instructions;
  std::string input;
  bool stream = false;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<ReasoningConfig> reasoning;  // only for gpt-5, gpt-5-mini, gpt-5-nano
  std::optional<TextConfig> text;            // likewise
};

struct ChatMessage {
  std::string role;
  std::string content;
};

struct ProviderPreferences {
  std::optional<std::string> sort;
  std::vector<std::string> only;  // omitted when empty
  bool allow_fallbacks = true;
};

struct OpenRouterRequestBody {
  std::string model;
  std::vector<ChatMessage> messages;
  bool stream = false;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<ProviderPreferences> provider;
};

OpenAIRequestBody create_openai_request_body(std::string_view model, std::string_view input, bool stream,
                                             std::optional<double> temperature, std::optional<double> top_p,
                                             std::optional<std::uint32_t> max_tokens);

// `provider` is absent for sort "default" without a pinned provider.
OpenRouterRequestBody create_openrouter_request_body(std::string_view model, std::string_view input, bool stream,
                                                     std::string_view sort, const std::optional<std::string>& pinned,
                                                     std::optional<double> temperature, std::optional<double> top_p,
                                                     std::optional<std::uint32_t> max_tokens);

void to_json(nlohmann::ordered_json& out, const OpenAIRequestBody& body);
void to_json(nlohmann::ordered_json& out, const OpenRouterRequestBody& body);
// {"messages":[{"content":system,"role":"system"},{"content":prompt,"role":"user"}],"stream":…}
nlohmann::ordered_json hosted_request_body(std::string_view prompt, bool stream);

// Everything one request needs, as the commands hand it over.
struct RequestInput {
  bool hosted = false;
  std::string provider;
  std::string model;
  std::string api_key;
  std::string prompt;  // after substitute_input_variable
  std::string sort = "default";
  std::optional<std::string> pinned_provider;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::uint32_t> max_tokens;
  bool stream = false;
  // Hosted route only.
  std::optional<std::string> service_credential;
  std::optional<std::string> installation_id;
};

// Where requests go. The referer sent to OpenRouter is the maker's web origin.
struct Origins {
  std::string openai;
  std::string openrouter;
  std::string service;
  std::string referer;
};

// The public origins and the build's service origin, each replaced by its
// environment variable (BREVANO_OPENAI_ORIGIN, BREVANO_OPENROUTER_ORIGIN,
// BREVANO_SERVICE_ORIGIN) when that holds an accepted origin. Read afresh on
// every call, so a test can point a running program at a loopback server.
Origins current_origins();

// An origin override is accepted as "https://host[:port]" or, for a loopback
// test server only, "http://127.0.0.1[:port]" (one trailing "/" is dropped).
// Anything else is refused with a line on stderr (none for an empty value).
std::optional<std::string> accepted_origin(std::string_view variable, std::string_view value);

// The POST of the request's route, or the reason it cannot be sent
// (no service credential on the hosted route). Header values are checked
// later, by the transport, before anything goes on the network.
std::variant<HttpRequest, std::string> build_request(const RequestInput& input, const Origins& origins);

}  // namespace brevano::llm
