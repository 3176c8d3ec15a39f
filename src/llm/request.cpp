/*
 * Turns a RequestInput into an HTTP POST for one of three routes. choose_route picks the route,
 * the create_*_request_body functions fill typed bodies, and their to_json overloads fix key order
 * and leave out unset options. build_request then adds the route's address and headers. Addresses
 * come from current_origins, which reads the environment on each call and passes every override
 * through accepted_origin, falling back to the public or build-time origin. The build must define
 * BREVANO_SERVICE_ORIGIN, or compilation stops.
 */
#include "llm/request.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "llm/json_write.h"

#ifndef BREVANO_SERVICE_ORIGIN
#error "BREVANO_SERVICE_ORIGIN must be defined by the build"
#endif

namespace brevano::llm {
namespace {

constexpr std::string_view kOpenAIOrigin = "https://api.openai.com";
constexpr std::string_view kOpenRouterOrigin = "https://openrouter.ai";
constexpr std::string_view kServiceOrigin = BREVANO_SERVICE_ORIGIN;

// Exact matches only: any other model name, including a suffixed variant, gets neither a reasoning
// nor a text setting.
bool is_minimal_reasoning_model(std::string_view model) {
  return model == "gpt-5" || model == "gpt-5-mini" || model == "gpt-5-nano";
}

// ASCII letters, digits, dot and hyphen only, so IPv6 literals, user-info such as "user@host" and
// any path or query are refused.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// "host" or "host:port" with a plain DNS name or IPv4 address.
bool is_host_and_port(std::string_view authority, std::string_view* host) {
  // Splits at the first colon, so a second colon lands in the port and fails the digit test. For
  // example, "example.com:8443" gives host "example.com" and port "8443" and is accepted;
  // "example.com:" fails on the empty port; "example.com:123456" fails on length. Only the digit
  // count is checked, so "99999" passes.
  const size_t colon = authority.find(':');
  *host = authority.substr(0, colon);
  if (host->empty() || !std::all_of(host->begin(), host->end(), is_host_char)) return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = authority.substr(colon + 1);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unset variable gives the fallback quietly. A set but refused value also gives the fallback,
// after accepted_origin has printed its stderr line.
std::string origin_from_env(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (!value) return std::string(fallback);
  if (auto accepted = accepted_origin(variable, value)) return *accepted;
  return std::string(fallback);
}

void add_header(HttpRequest& request, std::string name, std::string value) {
  request.headers.push_back(HttpHeader{std::move(name), std::move(value)});
}

}  // namespace

Route choose_route(bool hosted, std::string_view provider) {
  if (hosted) return Route::Hosted;
  if (provider == "openrouter") return Route::OpenRouter;
  return Route::OpenAI;
}

OpenAIRequestBody create_openai_request_body(std::string_view model, std::string_view input, bool stream,
                                             std::optional<double> temperature, std::optional<double> top_p,
                                             std::optional<std::uint32_t> max_tokens) {
  OpenAIRequestBody body;
  body.model = model;
  body.instructions = kSystemPrompt;
  body.input = input;
  body.stream = stream;
  body.temperature = temperature;
  body.top_p = top_p;
  body.max_output_tokens = max_tokens;
  // The gpt-5 family gets minimal reasoning effort and low verbosity; for every other model both
  // stay empty, and to_json leaves them out.
  if (is_minimal_reasoning_model(model)) {
    body.reasoning = ReasoningConfig{"minimal"};
    body.text = TextConfig{"low"};
  }
  return body;
}

OpenRouterRequestBody create_openrouter_request_body(std::string_view model, std::string_view input, bool stream,
                                                     std::string_view sort, const std::optional<std::string>& pinned,
                                                     std::optional<double> temperature, std::optional<double> top_p,
                                                     std::optional<std::uint32_t> max_tokens) {
  OpenRouterRequestBody body;
  body.model = model;
  // The system prompt always goes first as its own message, followed by the user's input.
  body.messages = {ChatMessage{"system", std::string(kSystemPrompt)}, ChatMessage{"user", std::string(input)}};
  body.stream = stream;
  body.temperature = temperature;
  body.top_p = top_p;
  body.max_tokens = max_tokens;
  // A set pinned value creates the provider object even when it is empty: the empty pin is skipped
  // below, but the object is still sent with allow_fallbacks and with sort if given.
  if (sort != "default" || pinned) {
    ProviderPreferences preferences;
    if (sort != "default") preferences.sort = std::string(sort);
    if (pinned && !pinned->empty()) preferences.only = {*pinned};
    body.provider = std::move(preferences);
  }
  return body;
}

// Keys are written in a fixed order, and unset options are left out entirely rather than sent as
// null.
void to_json(nlohmann::ordered_json& out, const OpenAIRequestBody& body) {
  out = nlohmann::ordered_json::object();
  out["model"] = body.model;
  out["instructions"] = body.instructions;
  out["input"] = body.input;
  out["stream"] = body.stream;
  if (body.temperature) out["temperature"] = *body.temperature;
  if (body.top_p) out["top_p"] = *body.top_p;
  if (body.max_output_tokens) out["max_output_tokens"] = *body.max_output_tokens;
  if (body.reasoning) out["reasoning"] = {{"effort", body.reasoning->effort}};
  if (body.text) out["text"] = {{"verbosity", body.text->verbosity}};
}

void to_json(nlohmann::ordered_json& out, const OpenRouterRequestBody& body) {
  out = nlohmann::ordered_json::object();
  out["model"] = body.model;
  auto messages = nlohmann::ordered_json::array();
  for (const auto& message : body.messages) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["role"] = message.role;
    item["content"] = message.content;
    messages.push_back(std::move(item));
  }
  out["messages"] = std::move(messages);
  out["stream"] = body.stream;
  if (body.temperature) out["temperature"] = *body.temperature;
  if (body.top_p) out["top_p"] = *body.top_p;
  if (body.max_tokens) out["max_tokens"] = *body.max_tokens;
  if (body.provider) {
    nlohmann::ordered_json provider = nlohmann::ordered_json::object();
    if (body.provider->sort) provider["sort"] = *body.provider->sort;
    if (!body.provider->only.empty()) provider["only"] = body.provider->only;
    // allow_fallbacks is written whenever a provider object exists, and as created here it is
    // always true.
    provider["allow_fallbacks"] = body.provider->allow_fallbacks;
    out["provider"] = std::move(provider);
  }
}

nlohmann::ordered_json hosted_request_body(std::string_view prompt, bool stream) {
  // Keys in ascending byte order at both levels.
  const auto message = [](std::string_view content, const char* role) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["content"] = content;
    item["role"] = role;
    return item;
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["messages"] = nlohmann::ordered_json::array({message(kSystemPrompt, "system"), message(prompt, "user")});
  out["stream"] = stream;
  return out;
}

std::optional<std::string> accepted_origin(std::string_view variable, std::string_view value) {
  // An empty value means no override and is refused quietly, without the stderr line.
  if (value.empty()) return std::nullopt;
  std::string_view origin = value;
  if (origin.size() > 1 && origin.back() == '/') origin.remove_suffix(1);
  std::string_view host;
  if (origin.rfind("https://", 0) == 0 && is_host_and_port(origin.substr(8), &host)) return std::string(origin);
  if (origin.rfind("http://", 0) == 0 && is_host_and_port(origin.substr(7), &host) && host == "127.0.0.1") {
    return std::string(origin);
  }
  // %.* prints the name from its string_view, which need not be NUL-terminated.
  std::fprintf(stderr, "%.*s is ignored: only https://host[:port] or http://127.0.0.1[:port] is accepted\n",
               static_cast<int>(variable.size()), variable.data());
  return std::nullopt;
}

// Only the three destination origins can be overridden; the referer always stays the build-time
// service origin.
Origins current_origins() {
  Origins origins;
  origins.openai = origin_from_env("BREVANO_OPENAI_ORIGIN", kOpenAIOrigin);
  origins.openrouter = origin_from_env("BREVANO_OPENROUTER_ORIGIN", kOpenRouterOrigin);
  origins.service = origin_from_env("BREVANO_SERVICE_ORIGIN", kServiceOrigin);
  origins.referer = std::string(kServiceOrigin);
  return origins;
}

std::variant<HttpRequest, std::string> build_request(const RequestInput& input, const Origins& origins) {
  HttpRequest request;
  switch (choose_route(input.hosted, input.provider)) {
    case Route::Hosted: {
      // An unset or empty credential ends here with a message instead of a request, and the caller
      // reports it as a send failure.
      if (!input.service_credential || input.service_credential->empty()) {
        return std::string("the hosted service credential is not configured (BREVANO_HOSTED_KEY)");
      }
      request.url = origins.service + "/api/ai";
      request.body = write_json(hosted_request_body(input.prompt, input.stream));
      add_header(request, "Authorization", "Bearer " + *input.service_credential);
      add_header(request, "Content-Type", "application/json");
      // The installation header is added only for a non-empty id.
      if (input.installation_id && !input.installation_id->empty()) {
        add_header(request, "X-Machine-Id", *input.installation_id);
      }
      break;
    }
    case Route::OpenRouter: {
      request.url = origins.openrouter + "/api/v1/chat/completions";
      request.body = write_json(create_openrouter_request_body(input.model, input.prompt, input.stream, input.sort,
                                                               input.pinned_provider, input.temperature, input.top_p,
                                                               input.max_tokens));
      add_header(request, "Authorization", "Bearer " + input.api_key);
      add_header(request, "Content-Type", "application/json");
      add_header(request, "HTTP-Referer", origins.referer);
      add_header(request, "X-Title", "Brevano");
      break;
    }
    case Route::OpenAI: {
      request.url = origins.openai + "/v1/responses";
      request.body = write_json(create_openai_request_body(input.model, input.prompt, input.stream, input.temperature,
                                                           input.top_p, input.max_tokens));
      add_header(request, "Authorization", "Bearer " + input.api_key);
      add_header(request, "Content-Type", "application/json");
      break;
    }
  }
  return request;
}

}  // namespace brevano::llm
