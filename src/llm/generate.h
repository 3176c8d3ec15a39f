// The non-streaming request of generate_llm: one POST with "stream" false,
// the whole body read as one JSON value.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "llm/messages.h"
#include "llm/request.h"
#include "llm/transport.h"

namespace brevano::llm {

// A body larger than this is not read.
inline constexpr size_t kMaxAnswerBytes = 16u << 20;

// Longer than a stream's idle limit: a non-streaming answer sends nothing
// until the model has finished.
inline TransferLimits generate_limits() {
  TransferLimits limits;
  limits.idle_timeout = std::chrono::minutes(5);
  return limits;
}

// The result, or the error text the command answers with: "Request failed: {}",
// "API error ({}): {}" (or the hosted proxy's code), "Failed to parse
// response: {}", or the provider's error carried in a success status.
std::variant<GenerateResult, std::string> generate(RequestInput input, std::chrono::steady_clock::time_point start,
                                                   const TransferLimits& limits = generate_limits());

}  // namespace brevano::llm
