// Records that cross to the page: statistics, the non-streaming result and
// the channel messages of a streaming request ({"event", "data"}).
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace brevano::llm {

struct TokenStats {
  std::uint64_t total = 0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  bool operator==(const TokenStats&) const = default;
};

struct LLMStats {
  TokenStats tokens;           // zeros when the service reported no usage
  std::uint64_t duration = 0;  // milliseconds
};

struct GenerateResult {
  std::string text;
  LLMStats stats;
};

void to_json(nlohmann::ordered_json& out, const TokenStats& stats);
void to_json(nlohmann::ordered_json& out, const LLMStats& stats);
void to_json(nlohmann::ordered_json& out, const GenerateResult& result);

// {"event":"Token","data":{"delta":…}}
nlohmann::ordered_json token_message(std::string_view delta);
// {"event":"Complete","data":{"text":…,"stats":…}}
nlohmann::ordered_json complete_message(std::string_view text, const LLMStats& stats);
// {"event":"Error","data":{"error":…}}
nlohmann::ordered_json error_message(std::string_view error);

// Whole milliseconds since `start` on the monotonic clock, rounded down.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace brevano::llm
