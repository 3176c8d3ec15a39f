/*
 * Converts stats and results to ordered JSON with a fixed key order, and builds the three channel
 * messages, each shaped {"event": name, "data": {...}}: Token carries a delta, Complete carries
 * the text and stats, and Error carries the error text. elapsed_ms gives the whole milliseconds
 * since a steady-clock start.
 */
#include "llm/messages.h"

namespace brevano::llm {

void to_json(nlohmann::ordered_json& out, const TokenStats& stats) {
  out = nlohmann::ordered_json::object();
  out["total"] = stats.total;
  out["input"] = stats.input;
  out["output"] = stats.output;
}

void to_json(nlohmann::ordered_json& out, const LLMStats& stats) {
  out = nlohmann::ordered_json::object();
  out["tokens"] = stats.tokens;
  out["duration"] = stats.duration;
}

void to_json(nlohmann::ordered_json& out, const GenerateResult& result) {
  out = nlohmann::ordered_json::object();
  out["text"] = result.text;
  out["stats"] = result.stats;
}

namespace {

nlohmann::ordered_json message(const char* event, nlohmann::ordered_json data) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["event"] = event;
  out["data"] = std::move(data);
  return out;
}

}  // namespace

nlohmann::ordered_json token_message(std::string_view delta) {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["delta"] = delta;
  return message("Token", std::move(data));
}

nlohmann::ordered_json complete_message(std::string_view text, const LLMStats& stats) {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["text"] = text;
  data["stats"] = stats;
  return message("Complete", std::move(data));
}

nlohmann::ordered_json error_message(std::string_view error) {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["error"] = error;
  return message("Error", std::move(data));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A start later than now gives 0 instead of wrapping around to a huge unsigned value.
  if (elapsed.count() < 0) return 0;
  // The duration_cast truncates, so 1.9 ms gives 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace brevano::llm
