// The client against the loopback stand-in of the three services
// (tests/mock/llm_mock.py), through the bridge commands: the wire formats
// recorded from the real services end the way the pages expect.
// Skipped when python3 or the mock is not there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "../mock/mock_process.h"
#include "llm/commands.h"
#include "llm/registry.h"
#include "channel_page.h"
#include "llm_test_server.h"
#include "test_support.h"

namespace brevano {
namespace {

using namespace std::chrono_literals;
using test::ChannelPage;
using test::MockProcess;
using test::mock_control;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The text every success scenario should deliver, with characters of three and four UTF-8 bytes
// and a newline. Joining the Token deltas and reading the Complete text must both keep those bytes
// whole, whatever the chunking.
const std::string kDefaultText = "Here\u2019s the result: 2 + 2 \u2248 4 \U0001F642\nSecond line \u2014 done.";
// The full error text expected from both quota stream scenarios. Those cases compare it exactly,
// not as a prefix.
const std::string kQuotaMessage =
    "You exceeded your current quota, please check your plan and billing details. For more information on this "
    "error, read the docs: https://platform.openai.com/docs/guides/error-codes/api-errors.";




// One mock process serves the whole suite. Each test resets it, points all three origin variables
// at it and installs the commands on its own fresh app.
class LlmMock : public ::testing::Test {
 protected:
  // The mock starts once per suite, not once per test. If it cannot start, port() later returns 0
  // and every test skips with problem() as the reason.
  static void SetUpTestSuite() { mock_ = new MockProcess(); }
  static void TearDownTestSuite() {
    // Runs after the last test of the suite. The pointer is cleared, so nothing can reach the
    // stopped process.
    delete mock_;
    mock_ = nullptr;
  }

  void SetUp() override {
    // A port of 0 means python3 or the mock script could not be started, so the test is skipped
    // rather than failed.
    if (mock_->port() == 0) GTEST_SKIP() << mock_->problem();
    // Clears any scenario and request log left by an earlier test. Without this, the log checks
    // below would count requests from other tests.
    mock_control(mock_->port(), "POST", "/__mock/reset");
    // All three routes resolve to the same loopback origin, so every request of every route
    // reaches the one mock process.
    for (const char* name : {"BREVANO_OPENAI_ORIGIN", "BREVANO_OPENROUTER_ORIGIN", "BREVANO_SERVICE_ORIGIN"}) {
      ::setenv(name, mock_->origin().c_str(), 1);
    }
    ::setenv("BREVANO_HOSTED_KEY", "svc-mock-key", 1);
    // The commands are installed after the environment is set. They are installed on this test's
    // app, which call() then dispatches into by name.
    llm::install_llm_commands(*app_);
  }
  void TearDown() override {
    // Removes every variable SetUp set. Later tests in the same binary, such as the origin-default
    // checks, then see the built-in origins again.
    for (const char* name :
         {"BREVANO_OPENAI_ORIGIN", "BREVANO_OPENROUTER_ORIGIN", "BREVANO_SERVICE_ORIGIN", "BREVANO_HOSTED_KEY"}) {
      ::unsetenv(name);
    }
  }

  // Tells the mock how to answer the given route, or every route when the route is "*". The
  // ASSERTs only return from this helper, so a failed setup is reported, but the calling test
  // still goes on to run its request.
  void scenario(const std::string& route, json choice) {
    choice["route"] = route;
    const auto answer = mock_control(mock_->port(), "POST", "/__mock/scenario", choice);
    ASSERT_FALSE(answer.is_null());
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
  }

  // Builds the bridge arguments for a route. The provider is "openrouter" only for the openrouter
  // route; hosted uses "openai" plus useHosted. The template and text combine into "Rewrite: two
  // plus two", which the body checks below look for.
  static json args_for(const std::string& route, const std::string& model) {
    json args = {{"apiKey", "sk-mock-1234567890"},
                 {"provider", route == "openrouter" ? "openrouter" : "openai"},
                 {"model", model},
                 {"promptTemplate", "Rewrite: {{input}}"},
                 {"text", "two plus two"}};
    if (route == "hosted") args["useHosted"] = true;
    return args;
  }

  // Dispatches the command as if it came from the prompt page. The channel page is attached as the
  // caller, so channel messages reach page_. Waits up to `limit` (15 s by default) for the
  // command's answer.
  test::Answer call(const std::string& name, json args, std::chrono::milliseconds limit = 15s) {
    test::PendingCall pending(name, std::move(args), "prompt", "brevano://localhost/prompt.html");
    pending.call.caller.page = page_;
    framework::handle_page_call(*app_, pending.call);
    return pending.wait(limit);
  }

  // Runs stream_llm and returns its channel messages once it has ended.
  std::vector<json> stream(const std::string& route, const std::string& model, std::string* id = nullptr) {
    auto args = args_for(route, model);
    // A fresh channel number for each stream, even within one test. This keeps finished() from
    // returning messages of an earlier stream.
    const auto channel = ++next_channel_;
    args["onMessage"] = "__CHANNEL__:" + std::to_string(channel);
    // The immediate answer is only the request id, encoded as a JSON string. Tokens and the ending
    // arrive later on the channel.
    const auto answer = call("stream_llm", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    // The id is parsed only when the caller wants it, for example for the registry check or a
    // cancel.
    if (id) *id = json::parse(answer.text).get<std::string>();
    return page_->finished(channel);
  }

  static MockProcess* mock_;
  // Each test gets its own app and page. Commands and channel state therefore do not carry over
  // between tests.
  std::unique_ptr<framework::App> app_ = test::make_app();
  std::shared_ptr<ChannelPage> page_ = std::make_shared<ChannelPage>();
  // The counter behind the channel numbers. It starts at 0 in each test, so the first stream uses
  // channel 1.
  std::uint64_t next_channel_ = 0;
};

MockProcess* LlmMock::mock_ = nullptr;

struct Outcome {
  std::string tokens;  // the deltas joined
  json last;           // the terminal message
  // The number of messages of every kind, the terminal one included.
  size_t count = 0;
};

// Appends the deltas of Token messages in order and takes the last message whatever its event. For
// an empty list, `last` stays a null json and `count` stays 0, so event checks on it fail.
Outcome outcome_of(const std::vector<json>& messages) {
  Outcome out;
  out.count = messages.size();
  for (const auto& m : messages) {
    if (m["event"] == "Token") out.tokens += m["data"]["delta"].get<std::string>();
  }
  if (!messages.empty()) out.last = messages.back();
  return out;
}

struct AnswerCase {
  const char* name;
  const char* route;
  const char* model;
  // Sent to the mock with "route" added by scenario().
  json choice;
};

TEST_F(LlmMock, SuccessfulStreamsCompleteWithTheWholeTextAndUsage) {
  const std::vector<AnswerCase> cases = {
      {"OpenRouter", "openrouter", "openai/gpt-4.1-mini", {{"scenario", "ok"}}},
      {"Hosted", "hosted", "x", {{"scenario", "ok"}}},
      {"OpenAIReasoningModel", "openai", "gpt-5", {{"scenario", "ok"}}},
      {"OpenAIReasoningSummary", "openai", "gpt-5-mini", {{"scenario", "reasoning_first"}, {"summary", true}}},
      {"OpenAIPlainModel", "openai", "gpt-4.1", {{"scenario", "ok"}}},
      {"UsageChunkWithoutChoices", "openrouter", "m/x", {{"scenario", "usage_only_final"}}},
      {"CrLfChat", "openrouter", "m/x", {{"scenario", "crlf"}}},
      {"CrLfResponses", "openai", "gpt-5", {{"scenario", "crlf"}}},
      {"SplitCharactersChat", "openrouter", "m/x", {{"scenario", "split_utf8"}}},
      {"SplitCharactersResponses", "openai", "gpt-5-nano", {{"scenario", "split_utf8"}}},
      {"NoFinalNewlineChat", "openrouter", "m/x", {{"scenario", "no_final_newline"}}},
      // The last line is response.completed, which carries the usage.
      {"NoFinalNewlineResponses", "openai", "gpt-5", {{"scenario", "no_final_newline"}}},
      {"SlowDrip", "openrouter", "m/x", {{"scenario", "slow_drip"}, {"delay_ms", 20}}},
  };
  // Each case sets its scenario and then runs one stream on that route. SCOPED_TRACE labels any
  // failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.route, c.choice);
    std::string id;
    const auto out = outcome_of(stream(c.route, c.model, &id));
    // Both the joined deltas and the Complete text must equal the same string. This shows that
    // CRLF lines, split characters, a missing last newline and slow delivery lose no bytes on
    // either path.
    EXPECT_EQ(out.tokens, kDefaultText);
    ASSERT_EQ(out.last["event"], "Complete") << out.last.dump();
    EXPECT_EQ(out.last["data"]["text"], kDefaultText);
    const auto& tokens = out.last["data"]["stats"]["tokens"];
    // The totals must be non-zero and add up. For example, the input and output counts reported by
    // the mock must sum to the reported total.
    EXPECT_GT(tokens["total"].get<std::uint64_t>(), 0u) << tokens.dump();
    EXPECT_EQ(tokens["total"].get<std::uint64_t>(),
              tokens["input"].get<std::uint64_t>() + tokens["output"].get<std::uint64_t>());
    // Complete is sent while the entry is still registered and removed afterwards, so the test
    // polls for the removal. It checks up to 200 times, 5 ms apart, which is about one second.
    EXPECT_TRUE([&] {
      for (int i = 0; i < 200 && llm::request_state().contains(id); ++i) std::this_thread::sleep_for(5ms);
      return !llm::request_state().contains(id);
    }());
  }
}

struct FailureCase {
  const char* name;
  const char* route;
  json choice;
  std::string error;  // exact text, or the start of it when `prefix`
  bool prefix = false;
  // The number of Token messages expected before the Error. The check below expects tokens_before
  // + 1 messages in all.
  size_t tokens_before = 0;
};

TEST_F(LlmMock, FailingStreamsEndWithTheTextThePagesBranchOn) {
  const std::vector<FailureCase> cases = {
      {"Unauthorized",
       "openai",
       {{"scenario", "unauthorized"}},
       "API error (401 Unauthorized): {\n    \"error\": {\n",
       true},
      {"ForbiddenChat", "openrouter", {{"scenario", "forbidden"}}, "API error (403 Forbidden): {\"error\":", true},
      {"QuotaNested", "openai", {{"scenario", "quota_stream"}}, kQuotaMessage},
      {"QuotaFlat", "openai", {{"scenario", "quota_stream_flat"}}, kQuotaMessage},
      {"MidStreamError",
       "openrouter",
       {{"scenario", "midstream_error"}},
       R"({"error":{"code":502,"message":"Provider returned error"}})",
       false,
       2},
      {"ResetMidBody", "openrouter", {{"scenario", "reset_mid_body"}}, "Stream error: ", true, 3},
      {"ResetMidBodyResponses", "openai", {{"scenario", "reset_mid_body"}}, "Stream error: ", true, 3},
      {"HostedCode", "hosted", {{"scenario", "hosted_error"}, {"shape", "code"}}, "DAILY_LIMIT_REACHED"},
      {"HostedNumberCode",
       "hosted",
       {{"scenario", "hosted_error"}, {"shape", "number_code"}},
       R"(API error (429 Too Many Requests): {"code":429,"message":"Request refused"})"},
      {"HostedText",
       "hosted",
       {{"scenario", "hosted_error"}, {"shape", "text"}},
       "API error (429 Too Many Requests): Internal Server Error"},
      {"UnknownStatus",
       "openrouter",
       {{"scenario", "unknown_status"}},
       "API error (520 <unknown status code>): error code: 520"},
      {"ProxyPage", "openai", {{"scenario", "html_502"}}, "API error (502 Bad Gateway): <html>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.route, c.choice);
    // The openai route gets a plain model name; openrouter and hosted both use "m/x".
    const auto messages = stream(c.route, c.route == std::string("openai") ? "gpt-4.1" : "m/x");
    const auto out = outcome_of(messages);
    ASSERT_EQ(out.last["event"], "Error") << out.last.dump();
    const std::string error = out.last["data"]["error"];
    if (c.prefix) {
      // rfind(text, 0) == 0 is a starts-with test. It matches only at position 0, so the error
      // must begin with the expected text.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // For example, MidStreamError expects 2 Token messages and then the Error, 3 in all.
    // ResetMidBody expects 3 tokens and then the Error, 4 in all.
    EXPECT_EQ(out.count, c.tokens_before + 1) << json(messages).dump();
  }
}

TEST_F(LlmMock, CancelEndsAStalledStreamWithinASecond) {
  // Stalling before and after the response headers covers cancelling a transfer that is still
  // connecting and one that is waiting for body bytes.
  for (const char* stall : {"stall_before_headers", "stall_after_headers"}) {
    SCOPED_TRACE(stall);
    scenario("openrouter", {{"scenario", stall}});
    auto args = args_for("openrouter", "m/x");
    const auto channel = ++next_channel_;
    args["onMessage"] = "__CHANNEL__:" + std::to_string(channel);
    const auto answer = call("stream_llm", args);
    ASSERT_TRUE(answer.ok);
    const std::string id = json::parse(answer.text).get<std::string>();
    // Waits long enough for the request to sit in the mock's stall before the cancel is sent.
    std::this_thread::sleep_for(1500ms);
    const auto cancelled_at = Clock::now();
    EXPECT_TRUE(call("cancel_llm", {{"requestId", id}}).ok);
    // finished() waits at most 1 s here. The stricter bound is the 500 ms measured from the cancel
    // call.
    const auto messages = page_->finished(channel, 1s);
    EXPECT_LT(Clock::now() - cancelled_at, 500ms);
    // Exactly one message, the cancellation error: a stalled stream has produced no tokens.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["data"]["error"], "Request cancelled");
    // The mock must record that the client closed the connection. This shows the cancel really
    // dropped the transfer and not just the channel.
    const auto log = mock_control(mock_->port(), "GET", "/__mock/log?count=1&wait=1&timeout_ms=3000");
    ASSERT_EQ(log["requests"].size(), 1u);
    EXPECT_EQ(log["requests"][0]["outcome"], "client_closed");
    // Resets between the two stall kinds, so the second log query sees only its own request.
    mock_control(mock_->port(), "POST", "/__mock/reset");
  }
}

TEST_F(LlmMock, GenerateReadsWholeAnswersOfEveryRoute) {
  const std::vector<AnswerCase> cases = {
      {"OpenAIReasoningModel", "openai", "gpt-5", {{"scenario", "ok"}}},
      {"OpenRouter", "openrouter", "m/x", {{"scenario", "ok"}}},
      {"OpenRouterKeepAliveLines", "openrouter", "m/x", {{"scenario", "keepalive_lines"}}},
      {"Hosted", "hosted", "x", {{"scenario", "ok"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.route, c.choice);
    // generate_llm returns the whole answer in one reply: JSON holding text and stats, with no
    // channel.
    const auto answer = call("generate_llm", args_for(c.route, c.model));
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto result = json::parse(answer.text);
    EXPECT_EQ(result["text"], kDefaultText);
    EXPECT_GT(result["stats"]["tokens"]["total"].get<std::uint64_t>(), 0u);
  }
  // A quota error from generate keeps the service's body as received, pretty-printing included,
  // after the status prefix. Only the start is compared.
  scenario("openai", {{"scenario", "quota_exceeded"}});
  const auto quota = call("generate_llm", args_for("openai", "gpt-4.1"));
  EXPECT_EQ(quota.text.rfind(
                "API error (429 Too Many Requests): {\n    \"error\": {\n        \"message\": \"You exceeded", 0),
            0u)
      << quota.text;
  scenario("openrouter", {{"scenario", "reset_mid_body"}});
  const auto cut = call("generate_llm", args_for("openrouter", "m/x"));
  // A body cut off mid-answer makes generate fail while parsing, not with the "Stream error: "
  // text that stream_llm sends.
  EXPECT_EQ(cut.text.rfind("Failed to parse response: ", 0), 0u) << cut.text;
}

TEST_F(LlmMock, RequestsReachTheServicesAsSent) {
  // The "*" route makes every route answer with the ok scenario.
  scenario("*", {{"scenario", "ok"}});
  // The two streams run one after the other, so the log lists the chat request first and the
  // hosted request second.
  stream("openrouter", "m/x");
  stream("hosted", "x");
  const auto log = mock_control(mock_->port(), "GET", "/__mock/log?count=2&wait=1");
  ASSERT_EQ(log["requests"].size(), 2u);

  const auto& chat = log["requests"][0];
  EXPECT_EQ(chat["path"], "/api/v1/chat/completions");
  std::vector<std::string> names;
  for (const auto& header : chat["headers"]) names.push_back(header[0]);
  std::vector<std::string> ours;
  for (const auto& name : names) {
    // Only these four names are kept. Any other header in the log is ignored, so the check covers
    // just their presence and relative order.
    if (name == "Authorization" || name == "Content-Type" || name == "HTTP-Referer" || name == "X-Title") {
      ours.push_back(name);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization", "Content-Type", "HTTP-Referer", "X-Title"}));
  // The chat body must start with the model and then a system message. Key order is part of the
  // wire format checked here.
  EXPECT_EQ(chat["body_text"].get<std::string>().rfind(R"({"model":"m/x","messages":[{"role":"system",)", 0), 0u);

  const auto& hosted = log["requests"][1];
  EXPECT_EQ(hosted["path"], "/api/ai");
  bool bearer = false;
  for (const auto& header : hosted["headers"]) {
    // Takes the value of the last Authorization header seen. The credential comes from
    // BREVANO_HOSTED_KEY, set in SetUp.
    if (header[0] == "Authorization") bearer = header[1] == "Bearer svc-mock-key";
  }
  EXPECT_TRUE(bearer);
  // The hosted body puts keys in sorted order: messages before stream, content before role. The
  // system prompt sits between the two checked fragments, so they are matched separately.
  EXPECT_EQ(hosted["body_text"].get<std::string>().rfind(R"({"messages":[{"content":)", 0), 0u);
  EXPECT_NE(hosted["body_text"].get<std::string>().find(
                R"({"content":"Rewrite: two plus two","role":"user"}],"stream":true})"),
            std::string::npos);
}

}  // namespace
}  // namespace brevano
