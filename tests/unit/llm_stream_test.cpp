// The streaming state machine fed with canned response pieces (no network):
// the exact channel messages of each answer, exactly one ending, and the
// registry entry gone on every ending.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "llm/stream_task.h"

namespace brevano::llm {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// json(delta).dump() escapes the delta the same way the session's own dump does, so expected and
// sent strings compare byte for byte.
std::string tok(const std::string& delta) { return R"({"event":"Token","data":{"delta":)" + json(delta).dump() + "}}"; }
// Duration is always 0 because SessionRun zeroes it before recording. The key order is text, then
// stats with total, input and output, then duration.
std::string done(const std::string& text, std::uint64_t total = 0, std::uint64_t input = 0, std::uint64_t output = 0) {
  return R"({"event":"Complete","data":{"text":)" + json(text).dump() + R"(,"stats":{"tokens":{"total":)" +
         std::to_string(total) + R"(,"input":)" + std::to_string(input) + R"(,"output":)" + std::to_string(output) +
         R"(},"duration":0}}})";
}
std::string err(const std::string& text) { return R"({"event":"Error","data":{"error":)" + json(text).dump() + "}}"; }

// One chat-completions event: a data line with choices[0].delta.content, followed by a blank line.
std::string chat(const std::string& delta) {
  return "data: " +
         json{{"id", "gen-1"}, {"choices", json::array({{{"index", 0}, {"delta", {{"content", delta}}}}})}}.dump() +
         "\n\n";
}
// A responses text delta, with both the event line and the data line. An extra field sits beside
// "delta", and the session must pass over it.
std::string responses_delta(const std::string& delta) {
  return "event: response.output_text.delta\ndata: " +
         json{{"type", "response.output_text.delta"}, {"delta", delta}, {"obfuscation", "ab"}}.dump() + "\n\n";
}
// The output lists a reasoning item before the message, so the session must take the output_text
// of the message item. Its usage of 4, 6 and 10 becomes done(text, 10, 4, 6).
std::string responses_completed(const std::string& text, bool with_usage = true) {
  json response = {
      {"id", "resp_1"},
      {"output",
       json::array({{{"type", "reasoning"}, {"summary", json::array()}},
                    {{"type", "message"}, {"content", json::array({{{"type", "output_text"}, {"text", text}}})}}})}};
  if (with_usage) response["usage"] = {{"input_tokens", 4}, {"output_tokens", 6}, {"total_tokens", 10}};
  return "event: response.completed\ndata: " + json{{"type", "response.completed"}, {"response", response}}.dump() +
         "\n\n";
}
// The final chat chunk, with empty content and usage. prompt_tokens 12 becomes input and
// completion_tokens 18 becomes output, giving done(..., 30, 12, 18). Its empty delta produces no
// Token message.
const std::string kUsageChunk =
    R"(data: {"id":"gen-1","choices":[{"index":0,"delta":{"content":""},"finish_reason":null}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":18,"total_tokens":30,"cost":0.0002}})"
    "\n\n";

// How the transport ends the body after the last piece. None means the session must already have
// ended by itself, for example at [DONE].
enum class Ending { BodyEnd, BodyError, None };

struct StreamCase {
  const char* name;
  Route route;
  // Passed to on_head before any piece. For a status other than 200, the body is collected as
  // error text rather than parsed.
  long status;
  std::vector<std::string> pieces;
  Ending ending;
  std::vector<std::string> expected;
  // A value equal to pieces.size() cancels after the last piece but before the ending.
  int cancel_before_piece = -1;  // set the cancel flag before this piece
};

// Runs the session and returns its messages with the duration set to 0.
struct SessionRun {
  // Each run has its own registry. The session's ending must remove "req-1" from it.
  RequestRegistry registry;
  // The same signal is stored in the registry entry and handed to the session. Cancelling it is
  // what on_body checks.
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  std::vector<std::string> messages;
  std::unique_ptr<StreamSession> session;

  // Optionally, how the registry looked while each message went out:
  // "locked" (sent while the lock was held), "registered" or "removed".
  bool probe_registry = false;
  std::vector<std::string> registry_at_send;
  std::vector<std::thread> probes;

  // "req-1" is inserted before the session is built, so every session starts registered.
  explicit SessionRun(Route route, size_t max_line = kMaxLineBytes) {
    registry.insert("req-1", cancel);
    session = std::make_unique<StreamSession>(
        "req-1", route, cancel, registry,
        [this](const ordered_json& message) {
          auto copy = message;
          // Duration is zeroed because it depends on when the session started. Expected strings
          // can then stay fixed.
          if (copy["event"] == "Complete") copy["data"]["stats"]["duration"] = 0;
          messages.push_back(copy.dump());
          // The probe runs inside the send callback, so it sees the registry as it is at that
          // moment.
          if (probe_registry) registry_at_send.push_back(probe());
        },
        std::chrono::steady_clock::now(), max_line);
  }
  ~SessionRun() {
    // Probe threads may still be blocked on the registry lock when the test moves on. Joining them
    // here keeps them from outliving the registry.
    for (auto& t : probes) t.join();
  }

  // Asks contains() from a new thread and waits up to 200 ms. A thread with no answer by then is
  // taken to be blocked on the lock the sender holds.
  std::string probe() {
    // Asked from another thread: a held lock shows as no answer in time.
    auto answer = std::make_shared<std::atomic<int>>(-1);
    // The answer lives in a shared_ptr, so a probe thread that finishes late still writes to live
    // memory.
    probes.emplace_back([this, answer] { *answer = registry.contains("req-1") ? 1 : 0; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (*answer < 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (*answer < 0) return "locked";
    return *answer ? "registered" : "removed";
  }
};

std::vector<StreamCase> cases() {
  // The chat cases show the following. Only a lowercase "data" line whose trimmed value is [DONE]
  // ends the stream, and nothing after it is read. An empty delta sends no Token. Message content
  // changes the final text without a Token. A usage chunk lacking completion_tokens keeps the
  // earlier counts. Unparsable or unknown lines are skipped. The body end completes with whatever
  // was joined, including a last line without LF.
  const Route chat_route = Route::OpenRouter;
  // The responses cases show the following. The completed text replaces the joined deltas unless
  // it is empty, and reasoning summaries are never answer text. For errors, a nested message is
  // preferred over a flat one, with fallback texts when there is none. Only the first error is
  // sent. Under an error status, the body becomes "API error (status reason): body", while a
  // hosted body with a code becomes just that code.
  return {
      {"ChatDeltasThenDone",
       chat_route,
       200,
       {": OPENROUTER PROCESSING\n\n", chat(""), chat("Hel"), ": OPENROUTER PROCESSING\n\n\n" + chat("lo"), kUsageChunk,
        "data: [DONE]\n\n"},
       Ending::BodyEnd,
       {tok("Hel"), tok("lo"), done("Hello", 30, 12, 18)}},
      {"DoneWithoutBlankOrWithBlanksEnds",
       chat_route,
       200,
       {"DATA: [DONE]\ndata\n" + chat("x") + "data:[DONE]\n" + chat("never")},
       Ending::BodyEnd,
       {tok("x"), done("x")}},
      {"DoneWithBlanksAroundEnds",
       Route::Hosted,
       200,
       {chat("a") + "data:   [DONE]  \r\n" + chat("b")},
       Ending::None,
       {tok("a"), done("a")}},
      {"CrLfLinesReadLikeLf",
       chat_route,
       200,
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n", "data: [DONE]\r\n"},
       Ending::BodyEnd,
       {tok("a"), done("a")}},
      {"CharacterSplitAcrossPieces",
       chat_route,
       200,
       {"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3", "\xA9 \xF0\x9F", "\x99\x82\"}}]}\n", "data: [DONE]\n"},
       Ending::BodyEnd,
       {tok("caf\xC3\xA9 \xF0\x9F\x99\x82"), done("caf\xC3\xA9 \xF0\x9F\x99\x82")}},
      {"MessageContentReplacesOnlyWhenLongerOrDifferent",
       chat_route,
       200,
       {chat("ab"),
        R"(data: {"choices":[{"message":{"content":"abcd"}}]})"
        "\n",
        R"(data: {"choices":[{"message":{"content":"xy"}}]})"
        "\n",
        R"(data: {"choices":[{"message":{"content":"wxyz"}}]})"
        "\n",
        "data: [DONE]\n"},
       Ending::BodyEnd,
       {tok("ab"), done("wxyz")}},
      {"UsageWithoutCompletionTokensKeepsTheEarlierOne",
       chat_route,
       200,
       {chat("a"), kUsageChunk,
        R"(data: {"choices":[],"usage":{"prompt_tokens":1,"total_tokens":1}})"
        "\n",
        "data: [DONE]\n"},
       Ending::BodyEnd,
       {tok("a"), done("a", 30, 12, 18)}},
      {"UnparsableAndUnknownLinesArePassedOver",
       chat_route,
       200,
       {"data: {not json\n", "data: 42\n", "id: 7\nretry: 10\n: comment\n", chat("ok"), "data: [DONE]\n"},
       Ending::BodyEnd,
       {tok("ok"), done("ok")}},
      {"ChatBodyEndWithoutDone",
       chat_route,
       200,
       {chat("a"), chat("b")},
       Ending::BodyEnd,
       {tok("a"), tok("b"), done("ab")}},
      {"LastLineWithoutLineFeedIsRead",
       chat_route,
       200,
       {chat("a"), "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"},
       Ending::BodyEnd,
       {tok("a"), tok("z"), done("az")}},
      {"MidStreamErrorChunkIsAnError",
       chat_route,
       200,
       {chat("par"), R"(data: {"id":"gen-1","error":{"code":502,"message":"Provider returned error"},)"
                     R"("choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})"
                     "\n\n"},
       Ending::BodyEnd,
       {tok("par"), err(R"({"error":{"code":502,"message":"Provider returned error"}})")}},
      {"ResponsesCompletedTextWins",
       Route::OpenAI,
       200,
       {"event: response.created\ndata: {\"type\":\"response.created\"}\n\n", responses_delta("Hel"),
        responses_delta(""), responses_delta("lo"), responses_completed("Hello world")},
       Ending::BodyEnd,
       {tok("Hel"), tok(""), tok("lo"), done("Hello world", 10, 4, 6)}},
      {"ResponsesEmptyCompletedTextKeepsDeltas",
       Route::OpenAI,
       200,
       {responses_delta("a"), responses_delta("b"),
        "data: {\"type\":\"response.completed\",\"response\":{\"output\":[]}}\n"},
       Ending::BodyEnd,
       {tok("a"), tok("b"), done("ab")}},
      {"ResponsesReasoningSummaryIsNotAnswerText",
       Route::OpenAI,
       200,
       {"data: {\"type\":\"response.reasoning_summary_text.delta\",\"delta\":\"thinking\"}\n", responses_delta("ans"),
        responses_completed("ans")},
       Ending::BodyEnd,
       {tok("ans"), done("ans", 10, 4, 6)}},
      {"ResponsesNestedErrorEvent",
       Route::OpenAI,
       200,
       {responses_delta("a"),
        "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"insufficient_quota\",\"message\":\"You "
        "exceeded your current quota\"}}\n\n",
        "event: response.failed\ndata: {\"type\":\"response.failed\",\"response\":{\"error\":{\"message\":\"x\"}}}\n"},
       Ending::BodyEnd,
       {tok("a"), err("You exceeded your current quota")}},
      {"ResponsesFlatErrorEvent",
       Route::OpenAI,
       200,
       {"data: {\"type\":\"error\",\"code\":\"rate_limit_exceeded\",\"message\":\"Rate limit reached\"}\n"},
       Ending::BodyEnd,
       {err("Rate limit reached")}},
      {"ResponsesErrorWithoutMessage",
       Route::OpenAI,
       200,
       {"data: {\"type\":\"error\",\"error\":{}}\n"},
       Ending::BodyEnd,
       {err("Unknown API error")}},
      {"ResponsesFailedWithoutMessage",
       Route::OpenAI,
       200,
       {"data: {\"type\":\"response.failed\",\"response\":{\"status\":\"failed\"}}\n"},
       Ending::BodyEnd,
       {err("Response failed")}},
      {"ValueWithoutTypeButWithError",
       Route::OpenAI,
       200,
       {"data: {\"error\":{\"message\":\"Invalid model\"}}\n", responses_delta("never")},
       Ending::BodyEnd,
       {err("Invalid model")}},
      {"ErrorStatusOpenAI",
       Route::OpenAI,
       401,
       {"{\n    \"error\": {\n        \"message\": \"Incorrect API key\"\n", "    }\n}\n"},
       Ending::BodyEnd,
       {err("API error (401 Unauthorized): {\n    \"error\": {\n        \"message\": \"Incorrect API key\"\n    "
            "}\n}\n")}},
      {"ErrorStatusHostedCode",
       Route::Hosted,
       429,
       {R"({"code":"DAILY_LIMIT_REACHED"})"},
       Ending::BodyEnd,
       {err("DAILY_LIMIT_REACHED")}},
      {"ErrorStatusBodyBrokenOff",
       chat_route,
       503,
       {"partial"},
       Ending::BodyError,
       {err("API error (503 Service Unavailable): Unknown error")}},
      {"ErrorStatusDataLinesAreNotRead",
       chat_route,
       500,
       {chat("x")},
       Ending::BodyEnd,
       {err("API error (500 Internal Server Error): " + chat("x"))}},
      {"BodyErrorAfterTokens",
       chat_route,
       200,
       {chat("a")},
       Ending::BodyError,
       {tok("a"), err("Stream error: Recv failure: Connection reset by peer")}},
      {"CancelBeforeFirstPiece",
       chat_route,
       200,
       {chat("unused"), chat("b")},
       Ending::BodyEnd,
       {err("Request cancelled")},
       0},
      {"CancelBetweenPieces",
       Route::OpenAI,
       200,
       {responses_delta("a"), responses_delta("b")},
       Ending::BodyEnd,
       {tok("a"), err("Request cancelled")},
       1},
      {"CancelBeforeBodyError",
       chat_route,
       200,
       {chat("a")},
       Ending::BodyError,
       {tok("a"), err("Request cancelled")},
       1},
      {"EmptyAnswerCompletesEmpty", Route::OpenAI, 200, {}, Ending::BodyEnd, {done("")}},
  };
}

// Feeds the head and then each piece. Feeding stops as soon as on_body returns false, that is,
// once the session has ended.
TEST(LlmStream, MessageSequences) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    SessionRun run(c.route);
    run.session->on_head(c.status);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      // Cancelling before a piece ends the session with "Request cancelled" at that piece. The
      // piece's own tokens are never sent, as in CancelBeforeFirstPiece.
      if (static_cast<int>(i) == c.cancel_before_piece) run.cancel->cancel();
      if (!run.session->on_body(c.pieces[i])) break;
    }
    if (static_cast<int>(c.pieces.size()) == c.cancel_before_piece) run.cancel->cancel();
    if (c.ending == Ending::BodyEnd) run.session->on_body_end();
    if (c.ending == Ending::BodyError) run.session->on_body_error("Recv failure: Connection reset by peer");

    // Every case must send exactly its expected messages, end, and leave no registry entry.
    EXPECT_EQ(run.messages, c.expected);
    EXPECT_TRUE(run.session->ended());
    EXPECT_FALSE(run.registry.contains("req-1"));

    // Whatever the transport reports afterwards, nothing more is sent.
    const size_t sent = run.messages.size();
    // After the ending, on_body returns false and every other callback is ignored. This keeps the
    // rule of exactly one ending.
    EXPECT_FALSE(run.session->on_body(chat("late")));
    run.session->on_body_end();
    run.session->on_body_error("late");
    run.session->on_cancelled();
    run.session->on_send_failed("late");
    EXPECT_EQ(run.messages.size(), sent);
  }
}

TEST(LlmStream, TransferOutcomesMapToOneEnding) {
  struct OutcomeCase {
    const char* name;
    TransferResult result;
    bool head;
    std::string expected;
  };
  // Failed before any head gives "Request failed: " and failed after it gives "Stream error: ".
  // Cancelled gives the cancel error, and Finished after a 200 with no body gives an empty
  // Complete. The result's flag is set to match whether on_head was called.
  const std::vector<OutcomeCase> outcomes = {
      {"RefusedBeforeHead",
       {TransferOutcome::Failed, false, "Failed to connect to 127.0.0.1 port 9"},
       false,
       err("Request failed: Failed to connect to 127.0.0.1 port 9")},
      {"FailedAfterHead",
       {TransferOutcome::Failed, true, "transfer closed"},
       true,
       err("Stream error: transfer closed")},
      {"Cancelled", {TransferOutcome::Cancelled, false, ""}, false, err("Request cancelled")},
      {"FinishedEmpty", {TransferOutcome::Finished, true, ""}, true, done("")},
  };
  for (const auto& c : outcomes) {
    SCOPED_TRACE(c.name);
    SessionRun run(Route::OpenAI);
    if (c.head) run.session->on_head(200);
    run.session->on_transfer_result(c.result);
    // Each outcome produces exactly one message and removes the entry.
    EXPECT_EQ(run.messages, std::vector<std::string>{c.expected});
    EXPECT_FALSE(run.registry.contains("req-1"));
  }
}

TEST(LlmStream, ErrorsAreSentUnderTheRegistryLockAndCompleteBeforeRemoval) {
  // Complete and stream errors go out while the entry is still registered (a
  // cancel in between answers null); the other errors under the lock, after
  // the removal.
  const std::vector<std::tuple<const char*, std::function<void(StreamSession&)>, std::string>> paths = {
      {"Done", [](StreamSession& s) { s.on_body("data: [DONE]\n"); }, "registered"},
      {"BodyEnd", [](StreamSession& s) { s.on_body_end(); }, "registered"},
      {"StreamError", [](StreamSession& s) { s.on_body_error("reset"); }, "registered"},
      {"SendFailed", [](StreamSession& s) { s.on_send_failed("refused"); }, "locked"},
      {"Cancelled", [](StreamSession& s) { s.on_cancelled(); }, "locked"},
      {"ErrorEvent", [](StreamSession& s) { s.on_body("data: {\"type\":\"error\"}\n"); }, "locked"},
  };
  // Each path sends exactly one message. The probe records whether the entry was still registered
  // or the lock was held at that moment.
  for (const auto& [name, path, expected] : paths) {
    SCOPED_TRACE(name);
    SessionRun run(Route::OpenAI);
    run.probe_registry = true;
    run.session->on_head(200);
    path(*run.session);
    EXPECT_EQ(run.registry_at_send, std::vector<std::string>{expected});
    // Whichever path is taken, the entry is gone once the call returns.
    EXPECT_FALSE(run.registry.contains("req-1"));
  }
}

TEST(LlmStream, OverlongLineEndsTheRequest) {
  // A 128-byte limit: the check counts the unfinished line, as pending_size does.
  SessionRun run(Route::OpenRouter, 128);
  run.session->on_head(200);
  EXPECT_TRUE(run.session->on_body(chat("a")));  // lines up to the limit are fine
  // "data: " plus 100 bytes is 106 bytes pending with no line feed, which is still under 128.
  EXPECT_TRUE(run.session->on_body("data: " + std::string(100, 'x')));
  // 40 more bytes make 146 pending. That is over 128, so the session sends the error, returns
  // false and removes the entry.
  EXPECT_FALSE(run.session->on_body(std::string(40, 'x')));  // 146 bytes and no line feed yet
  EXPECT_EQ(run.messages,
            (std::vector<std::string>{tok("a"), err("Stream error: a line of the answer is longer than 128 bytes")}));
  EXPECT_FALSE(run.registry.contains("req-1"));

  SessionRun huge(Route::OpenRouter);
  huge.session->on_head(200);
  // A line one byte over the default limit is refused even when its line feed arrives in the same
  // piece. The message states the limit as 8 MiB.
  const std::string line(kMaxLineBytes + 1, 'x');
  EXPECT_FALSE(huge.session->on_body(line + "\n"));
  EXPECT_EQ(huge.messages, std::vector<std::string>{err("Stream error: a line of the answer is longer than 8 MiB")});
}

TEST(LlmStream, ChannelMessageShapes) {
  LLMStats stats;
  // The three numbers fill total, input and output in that order.
  stats.tokens = {30, 12, 18};
  stats.duration = 1234;
  EXPECT_EQ(token_message("a\"b").dump(), R"({"event":"Token","data":{"delta":"a\"b"}})");
  EXPECT_EQ(
      complete_message("t", stats).dump(),
      R"({"event":"Complete","data":{"text":"t","stats":{"tokens":{"total":30,"input":12,"output":18},"duration":1234}}})");
  EXPECT_EQ(error_message("e").dump(), R"({"event":"Error","data":{"error":"e"}})");
  // A generate result uses the same text and stats layout as the data of a Complete message.
  EXPECT_EQ(ordered_json(GenerateResult{"x", stats}).dump(),
            R"({"text":"x","stats":{"tokens":{"total":30,"input":12,"output":18},"duration":1234}})");
}

}  // namespace
}  // namespace brevano::llm
