/*
 * Runs one non-streaming request: it forces streaming off, builds the HTTP request for the chosen
 * route, collects the whole body in WholeBody through perform_transfer, then judges the outcome.
 * Failures are checked in order (no response head, a status outside 2xx, an unfinished body,
 * unparsable JSON, then an error carried in a success answer) and returned as the error text. Text
 * and usage are read with the chat extractors or the Responses extractors, depending on the route.
 */
#include "llm/generate.h"

#include "llm/extract.h"
#include "llm/sse.h"

namespace brevano::llm {
namespace {

// Keeps the status and buffers the body up to kMaxAnswerBytes; a false from on_body stops the
// transfer, and too_large_ records that the size limit was the cause.
class WholeBody final : public ResponseReceiver {
 public:
  void on_head(long status) override { status_ = status; }
  bool on_body(std::string_view bytes) override {
    // The check comes before the append, so the buffer never exceeds the limit, and a body of
    // exactly 16 MiB is still accepted.
    if (body_.size() + bytes.size() > kMaxAnswerBytes) {
      too_large_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  long status() const { return status_; }
  const std::string& body() const { return body_; }
  bool too_large() const { return too_large_; }

 private:
  long status_ = 0;
  std::string body_;
  bool too_large_ = false;
};

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string parse_failure_text(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (const size_t end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

std::variant<GenerateResult, std::string> generate(RequestInput input, std::chrono::steady_clock::time_point start,
                                                   const TransferLimits& limits) {
  // Forced off whatever the caller set, because the answer is read below as one JSON value.
  input.stream = false;
  const Route route = choose_route(input.hosted, input.provider);
  auto built = build_request(input, current_origins());
  if (auto* problem = std::get_if<std::string>(&built)) return "Request failed: " + *problem;

  WholeBody receiver;
  const auto result = perform_transfer(std::get<HttpRequest>(built), receiver, nullptr, limits);
  if (!result.head_received) {
    return "Request failed: " + (result.error.empty() ? std::string("no response from the server") : result.error);
  }

  const long status = receiver.status();
  const bool body_complete = result.outcome == TransferOutcome::Finished;
  if (status < 200 || status > 299) {
    // An error status with an unfinished body reports "Unknown error" instead of a partial body.
    const std::string body_text = body_complete ? decode_utf8_lossy(receiver.body()) : std::string("Unknown error");
    // On the hosted route the proxy's own code text replaces the generic API error text.
    return route == Route::Hosted ? map_hosted_proxy_error(status, body_text) : api_error_text(status, body_text);
  }
  if (!body_complete) {
    if (receiver.too_large()) return "Failed to parse response: the answer is larger than 16 MiB";
    return "Failed to parse response: " +
           (result.error.empty() ? std::string("the answer could not be read") : result.error);
  }

  nlohmann::json value;
  try {
    value = nlohmann::json::parse(receiver.body());
  } catch (const std::exception& e) {
    return "Failed to parse response: " + parse_failure_text(e);
  }

  GenerateResult answer;
  std::optional<TokenStats> usage;
  if (uses_chat_format(route)) {
    answer.text = extract_text_from_openrouter_response(value);
    usage = extract_openrouter_usage(value);
  } else {
    answer.text = extract_text_from_openai_response(value);
    usage = extract_openai_usage(value);
  }
  // A provider failure can come with a success status; it is not an empty answer.
  if (answer.text.empty()) {
    if (auto error = answer_error_text(value)) return *error;
  }
  // Measured after parsing, so the duration covers sending, reading and parsing.
  answer.stats.duration = elapsed_ms(start);
  if (usage) answer.stats.tokens = *usage;
  return answer;
}

}  // namespace brevano::llm
