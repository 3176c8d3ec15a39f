// Reading text, deltas and usage out of both answer shapes; error texts.
#include <gtest/gtest.h>

#include "llm/extract.h"

namespace brevano::llm {
namespace {

using nlohmann::json;

// One case name, a JSON input and the text expected from it.
struct TextCase {
  const char* name;
  const char* value;
  std::string expected;
};

// output_text as an array joins its non-empty string items with newlines ("a", "", 3, "b" gives
// "a\nb"); otherwise text comes from output_text parts of message items, then from
// response.output_text, else empty.
TEST(LlmExtract, ResponsesText) {
  const std::vector<TextCase> cases = {
      {"OutputTextLinesSkipEmptyAndNonStrings", R"({"output_text":["a","",3,"b"]})", "a\nb"},
      {"PlainStringOutputTextFallsThroughToOutput",
       R"({"output_text":"ignored","output":[{"content":[{"type":"output_text","text":"x"}]}]})", "x"},
      {"MessageAfterReasoningItem",
       R"({"output":[{"type":"reasoning","id":"rs_1","summary":[]},)"
       R"({"type":"message","content":[{"type":"output_text","text":"Hel"},{"type":"output_text","text":"lo"}]}]})",
       "Hello"},
      {"ReasoningContentIsNotAnswerText",
       R"({"output":[{"type":"reasoning","content":[{"type":"reasoning_text","text":"thinking"}]},)"
       R"({"type":"message","content":[{"type":"output_text","text":"answer"}]}]})",
       "answer"},
      {"BareStringPartsAndPartsWithoutTextGiveNothing",
       R"({"output":[{"content":["bare",{"type":"refusal","refusal":"no"},{"text":"t"}]},{"content":"x"}]})", "t"},
      {"OutputWithoutTextFallsToResponseOutputText",
       R"({"output":[{"content":[]}],"response":{"output_text":["r1","r2"]}})", "r1\nr2"},
      {"NothingGivesEmpty", R"({"id":"resp_1","output":[]})", ""},
      {"NotAnObject", R"([1,2])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is parsed fresh and must yield exactly the expected text, empty included.
    EXPECT_EQ(extract_text_from_openai_response(json::parse(c.value)), c.expected);
  }
}

// delta and content are nullopt when the first choice gives no text or only an empty string.
TEST(LlmExtract, ChatTextDeltaAndMessageContent) {
  struct ChatCase {
    const char* name;
    const char* value;
    std::optional<std::string> delta;
    std::optional<std::string> content;
  };
  // Only the first choice is read, and parts arrays join their string items and text fields while
  // skipping anything else.
  const std::vector<ChatCase> cases = {
      {"DeltaContent", R"({"choices":[{"delta":{"content":"Hi"}}]})", "Hi", std::nullopt},
      {"EmptyDeltaContentUsesText", R"({"choices":[{"delta":{"content":"","text":"T"}}]})", "T", std::nullopt},
      {"EmptyLeadingChunk", R"({"choices":[{"delta":{"role":"assistant","content":""}}]})", std::nullopt, std::nullopt},
      {"DeltaParts", R"({"choices":[{"delta":{"content":["a",{"text":"b"},{"type":"x"},7]}}]})", "ab", std::nullopt},
      {"FinishReasonWithContent", R"({"choices":[{"delta":{"content":"end"},"finish_reason":"stop"}]})", "end",
       std::nullopt},
      {"MessageContentString", R"({"choices":[{"message":{"content":"whole"}}]})", std::nullopt, "whole"},
      {"MessageContentParts", R"({"choices":[{"message":{"content":["s",{"text":"o"},{"no":"text"}]}}]})", std::nullopt,
       "so"},
      {"EmptyMessageContent", R"({"choices":[{"message":{"content":""}}]})", std::nullopt, std::nullopt},
      {"OnlyFirstChoiceCounts", R"({"choices":[{"delta":{}},{"delta":{"content":"second"}}]})", std::nullopt,
       std::nullopt},
      {"EmptyChoices", R"({"choices":[],"usage":{"total_tokens":3,"prompt_tokens":1,"completion_tokens":2}})",
       std::nullopt, std::nullopt},
      {"ChoicesNotAnArray", R"({"choices":{"delta":{"content":"x"}}})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = json::parse(c.value);
    EXPECT_EQ(extract_openrouter_stream_delta(value), c.delta);
    EXPECT_EQ(extract_openrouter_stream_message_content(value), c.content);
    // The whole-response reader gives the message content, or an empty string where content is
    // nullopt.
    EXPECT_EQ(extract_text_from_openrouter_response(value), c.content.value_or(""));
  }
}

// Each reader gives counts only when all three are whole non-negative integers; a fraction,
// negative value, string, null or exponent form makes the whole usage absent.
TEST(LlmExtract, UsageCountsOnlyWholeNonNegativeIntegers) {
  struct UsageCase {
    const char* name;
    const char* value;
    std::optional<TokenStats> openai;
    std::optional<TokenStats> chat;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and parses as an integer; one more
  // parses as a floating-point number and so does not count.
  const std::vector<UsageCase> cases = {
      {"Responses", R"({"usage":{"total_tokens":10,"input_tokens":4,"output_tokens":6}})", TokenStats{10, 4, 6},
       std::nullopt},
      {"FractionFallsThroughToResponse",
       R"({"usage":{"total_tokens":10,"input_tokens":4,"output_tokens":6.0},)"
       R"("response":{"usage":{"total_tokens":3,"input_tokens":1,"output_tokens":2}}})",
       TokenStats{3, 1, 2}, std::nullopt},
      {"FractionWithoutResponseIsAbsent", R"({"usage":{"total_tokens":10,"input_tokens":4,"output_tokens":6.0}})",
       std::nullopt, std::nullopt},
      {"NegativeStringNullAndExponentDoNotCount",
       R"({"usage":{"total_tokens":-1,"input_tokens":"4","output_tokens":null,)"
       R"("prompt_tokens":1,"completion_tokens":1e2}})",
       std::nullopt, std::nullopt},
      {"Chat", R"({"usage":{"total_tokens":30,"prompt_tokens":12,"completion_tokens":18,"cost":0.0001}})", std::nullopt,
       TokenStats{30, 12, 18}},
      {"ChatWithoutCompletionTokens", R"({"usage":{"total_tokens":30,"prompt_tokens":12}})", std::nullopt,
       std::nullopt},
      {"LargestCount", R"({"usage":{"total_tokens":18446744073709551615,"prompt_tokens":0,"completion_tokens":0}})",
       std::nullopt, TokenStats{18446744073709551615ull, 0, 0}},
      {"BeyondTheLargestCount",
       R"({"usage":{"total_tokens":18446744073709551616,"prompt_tokens":0,"completion_tokens":0}})", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = json::parse(c.value);
    // The Responses shape reads input_tokens and output_tokens, falling back to response.usage;
    // the chat shape reads prompt_tokens and completion_tokens.
    EXPECT_EQ(extract_openai_usage(value), c.openai);
    EXPECT_EQ(extract_openrouter_usage(value), c.chat);
  }
}

TEST(LlmExtract, ErrorTexts) {
  EXPECT_EQ(api_error_text(401, "B"), "API error (401 Unauthorized): B");
  EXPECT_EQ(api_error_text(429, "{\n  \"error\": 1\n}"), "API error (429 Too Many Requests): {\n  \"error\": 1\n}");
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(520), "520 <unknown status code>");

  // Only a string code replaces the text; a null, missing or numeric code, or a body that is not a
  // JSON object, gives the generic API error text with the body unchanged.
  const std::vector<std::tuple<const char*, std::string, std::string>> hosted = {
      {"CodeAsSent", R"({"code":"DAILY_LIMIT_REACHED","message":"x"})", "DAILY_LIMIT_REACHED"},
      {"NullCode", R"({"code":null})", R"(API error (429 Too Many Requests): {"code":null})"},
      {"NoCode", R"({"error":"x"})", R"(API error (429 Too Many Requests): {"error":"x"})"},
      {"NumberCode", R"({"code":42})", R"(API error (429 Too Many Requests): {"code":42})"},
      {"NotJson", "Too many", "API error (429 Too Many Requests): Too many"},
      {"NotAnObject", R"(["code"])", R"(API error (429 Too Many Requests): ["code"])"},
  };
  for (const auto& [name, body, expected] : hosted) {
    SCOPED_TRACE(name);
    EXPECT_EQ(map_hosted_proxy_error(429, body), expected);
  }

  // The message is taken from error.message or a top-level message, else "Unknown API error".
  const std::vector<std::tuple<const char*, const char*, std::string>> events = {
      {"Nested", R"({"type":"error","error":{"message":"Quota exceeded","code":"insufficient_quota"}})",
       "Quota exceeded"},
      {"Flat", R"({"type":"error","code":"rate_limit_exceeded","message":"Slow down"})", "Slow down"},
      {"NoMessage", R"({"type":"error","error":{"code":"x"}})", "Unknown API error"},
  };
  for (const auto& [name, value, expected] : events) {
    SCOPED_TRACE(name);
    EXPECT_EQ(responses_error_event_message(json::parse(value)), expected);
  }
  EXPECT_EQ(responses_failed_message(json::parse(
                R"({"type":"response.failed","response":{"error":{"code":"server_error","message":"Boom"}}})")),
            "Boom");
  // A null error in a failed response gives the fixed text "Response failed".
  EXPECT_EQ(responses_failed_message(json::parse(R"({"type":"response.failed","response":{"error":null}})")),
            "Response failed");

  // Only the error member is kept, dumped with sorted keys; a null error gives nullopt.
  EXPECT_EQ(answer_error_text(
                json::parse(R"({"id":"x","error":{"code":502,"message":"Provider returned error"},"choices":[]})")),
            R"({"error":{"code":502,"message":"Provider returned error"}})");
  EXPECT_EQ(answer_error_text(json::parse(R"({"id":"resp_1","error":null,"output":[]})")), std::nullopt);
}

}  // namespace
}  // namespace brevano::llm
