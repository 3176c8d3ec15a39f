// stream_llm, generate_llm and cancel_llm through the bridge, against a
// loopback server that the origin variables point at.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <regex>

#include "llm/commands.h"
#include "llm/registry.h"
#include "llm_test_server.h"
#include "channel_page.h"
#include "test_support.h"

namespace brevano {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PendingCall;
using test::ServerConnection;
using test::TestServer;
using Clock = std::chrono::steady_clock;

// Sets or unsets one environment variable for the object's lifetime, and the destructor puts back
// the earlier value, or unsets it if there was none.
class ScopedEnv {
 public:
  // A nullopt value unsets the variable for the object's lifetime.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must stay valid until destruction; every caller here
  // passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// All three routes of the client at one loopback server.
struct PointedAt {
  // Members are built in declaration order and restored in reverse when PointedAt goes out of
  // scope at the end of each test or loop iteration.
  ScopedEnv openai, openrouter, service, key;
  // The default credential is the one the hosted request check expects as "Bearer svc-key";
  // passing nullopt unsets BREVANO_HOSTED_KEY for the missing-credential cases.
  PointedAt(const std::string& origin, std::optional<std::string> hosted_key = "svc-key")
      : openai("BREVANO_OPENAI_ORIGIN", origin),
        openrouter("BREVANO_OPENROUTER_ORIGIN", origin),
        service("BREVANO_SERVICE_ORIGIN", origin),
        key("BREVANO_HOSTED_KEY", std::move(hosted_key)) {}
};

// A page that keeps the messages of each channel in delivery order.
using test::ChannelPage;

// The onMessage value names the channel the page files messages under: stream_args(7) gives
// "__CHANNEL__:7", read back with page->finished(7). The template and text combine into the prompt
// "Fix: teh cat" that the server checks.
json stream_args(std::uint64_t channel, const std::string& provider = "openrouter") {
  return {{"apiKey", "sk-user"}, {"provider", provider},
          {"model", "m/x"},      {"promptTemplate", "Fix: {{INPUT}}"},
          {"text", "teh cat"},   {"onMessage", "__CHANNEL__:" + std::to_string(channel)}};
}

// Each fixture has its own app with the LLM commands installed and its own page, so channel
// messages from one test never reach another.
struct Fixture {
  std::unique_ptr<framework::App> app = test::make_app();
  std::shared_ptr<ChannelPage> page = std::make_shared<ChannelPage>();
  Fixture() { llm::install_llm_commands(*app); }

  // The page is set as the caller so channel messages sent during the call land in it; the default
  // 10-second limit bounds the wait for the answer.
  test::Answer call(const std::string& name, json args, std::chrono::milliseconds limit = 10s) {
    PendingCall pending(name, std::move(args), "prompt", "brevano://localhost/prompt.html");
    pending.call.caller.page = page;
    framework::handle_page_call(*app, pending.call);
    return pending.wait(limit);
  }
};

// Formats one server-sent event carrying a chat delta: chat_line("a") gives data:
// {"choices":[{"delta":{"content":"a"}}]} followed by a blank line.
std::string chat_line(const std::string& delta) {
  return "data: " + json{{"choices", json::array({{{"delta", {{"content", delta}}}}})}}.dump() + "\n\n";
}

// Polls every 5 ms and tests once more after the deadline, so a condition that turns true during
// the last sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 2s) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(LlmCommands, StreamAnswersAnIdThenTokensAndOneCompletion) {
  std::promise<std::string> request_seen;
  TestServer server([&](ServerConnection& c) {
    request_seen.set_value(c.read_request());
    c.send_head(200, "OK");
    // A line starting with a colon is an event-stream comment; the client must skip it, so only
    // "Th" becomes the first Token.
    c.send(": OPENROUTER PROCESSING\n\n" + chat_line("Th"));
    c.pause(30ms);
    // "é" and "🙂" cut inside their bytes, across two writes.
    const std::string piece = chat_line("e caf\xC3\xA9 \xF0\x9F\x99\x82");
    // The cut falls just before the second byte of "é", so the first write ends mid-character and
    // the client must hold that byte until the rest arrives; the expected second Token carries the
    // whole text.
    const size_t cut = piece.find("\xA9");
    c.send(piece.substr(0, cut));
    c.pause(30ms);
    c.send(piece.substr(cut));
    // A chunk with an empty delta sends no Token but supplies the counts that the Complete stats
    // report as total 8, input 5 from prompt_tokens and output 3 from completion_tokens.
    c.send(
        "data: "
        "{\"choices\":[{\"delta\":{}}],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":3,\"total_tokens\":8}}"
        "\n\n");
    c.send("data: [DONE]\n\n");
  });
  PointedAt pointed(server.origin());
  Fixture f;
  const auto answer = f.call("stream_llm", stream_args(7));
  ASSERT_TRUE(answer.ok) << answer.text;
  // The answer text is a JSON string holding the request id, which must have the version-4 UUID
  // form.
  const std::string id = json::parse(answer.text).get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;

  // Only three messages: the comment line, the usage chunk and [DONE] add no Token.
  const auto messages = f.page->finished(7);
  ASSERT_EQ(messages.size(), 3u) << json(messages).dump();
  EXPECT_EQ(messages[0].dump(), R"({"data":{"delta":"Th"},"event":"Token"})");
  EXPECT_EQ(messages[1]["data"]["delta"], "e caf\xC3\xA9 \xF0\x9F\x99\x82");
  EXPECT_EQ(messages[2]["event"], "Complete");
  EXPECT_EQ(messages[2]["data"]["text"], "The caf\xC3\xA9 \xF0\x9F\x99\x82");
  EXPECT_EQ(messages[2]["data"]["stats"]["tokens"], json({{"total", 8}, {"input", 5}, {"output", 3}}));
  EXPECT_TRUE(messages[2]["data"]["stats"]["duration"].is_number_unsigned());

  // After completion the id leaves the request state, which is why a later cancel answers "Request
  // not found".
  EXPECT_TRUE(eventually([&] { return !llm::request_state().contains(id); }));
  const auto late_cancel = f.call("cancel_llm", {{"requestId", id}});
  EXPECT_FALSE(late_cancel.ok);
  EXPECT_EQ(late_cancel.text, "Request not found");

  // The template's {{INPUT}} must have been replaced by the text, and streaming asked for.
  const std::string request = request_seen.get_future().get();
  EXPECT_NE(request.find("\"content\":\"Fix: teh cat\""), std::string::npos) << request;
  EXPECT_NE(request.find("\"stream\":true"), std::string::npos);
}

TEST(LlmCommands, CancelOfAnUnknownRequest) {
  Fixture f;
  const auto answer = f.call("cancel_llm", {{"requestId", "00000000-0000-4000-8000-000000000000"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Request not found");
}

TEST(LlmCommands, CancelAnswersPromptlyWithSixtyFourStalledStreams) {
  constexpr int kStreams = 64;
  TestServer server([](ServerConnection& c) {
    c.read_request();
    c.send_head(200, "OK");
    c.send(chat_line("a"));
    // Each connection stalls after one token until the client closes it, for up to 30 seconds, so
    // only a cancel ends these streams.
    c.wait_for_client_close(30s);
  });
  PointedAt pointed(server.origin());
  Fixture f;
  std::vector<std::string> ids;
  for (int i = 0; i < kStreams; ++i) {
    const auto answer = f.call("stream_llm", stream_args(100 + i));
    ASSERT_TRUE(answer.ok) << answer.text;
    ids.push_back(json::parse(answer.text).get<std::string>());
  }
  // Request ids must be unique across the 64 streams.
  ASSERT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  ASSERT_TRUE(eventually([&] { return server.connections() == kStreams; }, 10s));
  std::this_thread::sleep_for(200ms);  // every stream has its first token and now waits

  // Cancelling one leaves the others running.
  ASSERT_TRUE(f.call("cancel_llm", {{"requestId", ids[0]}}).ok);
  const auto first = f.page->finished(100);
  // The first stream already got its token, then the cancel adds one Error and ends it.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].dump(), R"({"data":{"error":"Request cancelled"},"event":"Error"})");
  EXPECT_TRUE(llm::request_state().contains(ids[1]));

  std::this_thread::sleep_for(500ms);  // off the transfers' once-a-second turns
  const auto cancels_started = Clock::now();
  for (int i = 1; i < kStreams; ++i) {
    const auto started = Clock::now();
    // Each cancel answers null; the 2-second call limit makes a slow cancel fail the 500 ms timing
    // check instead of hanging the test.
    const auto answer = f.call("cancel_llm", {{"requestId", ids[i]}}, 2s);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_LT(Clock::now() - started, 500ms);
  }
  // Every stalled stream is woken: all have ended well within a second.
  EXPECT_TRUE(f.page->all_ended(100, 100 + kStreams, 1s));
  EXPECT_LT(Clock::now() - cancels_started, 1s);
  for (int i = 0; i < kStreams; ++i) {
    const auto messages = f.page->finished(100 + i, 2s);
    ASSERT_EQ(messages.size(), 2u) << i;
    EXPECT_EQ(messages[0]["event"], "Token");
    EXPECT_EQ(messages[1]["data"]["error"], "Request cancelled");
  }
  // server.finished() counts handlers that returned, meaning the client closed every stalled
  // connection after its cancel.
  EXPECT_TRUE(eventually([&] { return server.finished() == kStreams; }, 5s)) << "connections left open";
  for (const auto& id : ids) EXPECT_FALSE(llm::request_state().contains(id));
}

// stream_llm still answers ok with an id; the failure arrives on the channel as its only message,
// an Error.
TEST(LlmCommands, StreamFailuresArriveOnTheChannel) {
  struct FailureCase {
    const char* name;
    json args;
    std::optional<std::string> hosted_key;
    std::string expected_prefix;
  };
  // An origin whose port refuses connections, so requests that get as far as connecting fail
  // there.
  test::RefusedPort refused;
  auto hosted = stream_args(0);
  hosted["useHosted"] = true;
  const std::vector<FailureCase> cases = {
      {"Refused", stream_args(0), "k", "Request failed: "},
      {"HostedWithoutCredential", hosted, std::nullopt,
       "Request failed: the hosted service credential is not configured (BREVANO_HOSTED_KEY)"},
      {"KeyWithLineBreak",
       [] {
         auto args = stream_args(0);
         // A key with CR LF would add a header line; the client must refuse it before sending.
         args["apiKey"] = "sk\r\nX: 1";
         return args;
       }(),
       "k", "Request failed: invalid value for the HTTP header Authorization"},
  };
  // Incremented before use, so the cases use channels 501, 502 and 503.
  std::uint64_t channel = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets up its own environment and fixture, and both are undone at the end of the
    // iteration.
    PointedAt pointed(refused.origin(), c.hosted_key);
    Fixture f;
    auto args = c.args;
    args["onMessage"] = "__CHANNEL__:" + std::to_string(++channel);
    const auto answer = f.call("stream_llm", args);
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto messages = f.page->finished(channel);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["event"], "Error");
    EXPECT_EQ(messages[0]["data"]["error"].get<std::string>().rfind(c.expected_prefix, 0), 0u) << messages[0].dump();
    // The error text must not echo the key containing the line break.
    EXPECT_EQ(messages[0].dump().find("sk\\r"), std::string::npos) << "the key must not be quoted";
    // The answer text parses to the id string, which is looked up directly in the request state.
    EXPECT_TRUE(eventually([&] { return !llm::request_state().contains(json::parse(answer.text)); }));
  }
}

// tokens stays null for the failing cases, which never read it.
struct GenerateCase {
  const char* name;
  json extra_args;
  std::function<void(ServerConnection&)> server;
  bool ok;
  std::string expected;  // the error text, or the answer's text
  json tokens = json();
};

TEST(LlmCommands, GenerateAnswersTheWholeResultOrTheErrorText) {
  const std::string responses_body = R"({
  "id": "resp_1",
  "object": "response",
  "status": "completed",
  "error": null,
  "output": [
    {"id": "rs_1", "type": "reasoning", "summary": []},
    {"id": "msg_1", "type": "message", "role": "assistant",
     "content": [{"type": "output_text", "text": "Fixed: the cat", "annotations": []}]}
  ],
  "usage": {"input_tokens": 40, "output_tokens": 5, "total_tokens": 45}
})";
  const std::vector<GenerateCase> cases = {
      {"OpenAIReasoningThenMessage",
       {{"provider", "openai"}},
       [&](ServerConnection& c) { c.send_response(200, "OK", responses_body); },
       true,
       "Fixed: the cat",
       json({{"total", 45}, {"input", 40}, {"output", 5}})},
      {"OpenRouterAfterKeepAliveLines", json::object(),
       [](ServerConnection& c) {
         // Leading blank lines before the JSON body must be skipped; with no usage in the body,
         // the expected token stats are all zero.
         c.send_response(200, "OK", "\n\n\n{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"ok\"}}]}");
       },
       true, "ok", json({{"total", 0}, {"input", 0}, {"output", 0}})},
      {"EmptyAnswerIsASuccess", json::object(),
       [](ServerConnection& c) { c.send_response(200, "OK", R"({"choices":[]})"); }, true, "",
       json({{"total", 0}, {"input", 0}, {"output", 0}})},
      {"Unauthorized",
       {{"provider", "openai"}},
       [](ServerConnection& c) { c.send_response(401, "Nope", "{\n    \"error\": \"bad key\"\n}\n"); },
       false,
       "API error (401 Unauthorized): {\n    \"error\": \"bad key\"\n}\n"},
      {"UnknownStatus", json::object(),
       [](ServerConnection& c) { c.send_response(520, "", "error code: 520", "text/plain"); }, false,
       "API error (520 <unknown status code>): error code: 520"},
      {"HostedCode",
       {{"useHosted", true}},
       [](ServerConnection& c) { c.send_response(429, "Too Many Requests", R"({"code":"DAILY_LIMIT_REACHED"})"); },
       false,
       "DAILY_LIMIT_REACHED"},
      {"NotJson", json::object(), [](ServerConnection& c) { c.send_response(200, "OK", "<html>", "text/html"); }, false,
       "Failed to parse response: parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {"ProviderErrorWithSuccessStatus", json::object(),
       [](ServerConnection& c) {
         // A 200 answer that carries an error object is still a failure; the expected text keeps
         // only the error member, with keys in sorted order.
         c.send_response(200, "OK", R"({"error":{"message":"Upstream failed","code":502},"choices":[]})");
       },
       false, R"({"error":{"code":502,"message":"Upstream failed"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::string> request_seen;
    // The handler records the request before answering, and each case expects exactly one
    // connection, so the promise is set once.
    TestServer server([&](ServerConnection& conn) {
      request_seen.set_value(conn.read_request());
      c.server(conn);
    });
    PointedAt pointed(server.origin());
    Fixture f;
    auto args = stream_args(0);
    // generate_llm answers with the whole result, so no channel is given.
    args.erase("onMessage");
    // The case's extra arguments override or add to the defaults, such as provider "openai" or
    // useHosted.
    args.update(c.extra_args);
    args["temperature"] = 0.0;
    args["maxTokens"] = 0u;
    const auto answer = f.call("generate_llm", args);
    ASSERT_EQ(answer.ok, c.ok) << answer.text;
    if (c.ok) {
      const auto result = json::parse(answer.text);
      EXPECT_EQ(result["text"], c.expected);
      EXPECT_EQ(result["stats"]["tokens"], c.tokens);
      EXPECT_TRUE(result["stats"]["duration"].is_number_unsigned());
      // A default nlohmann object would sort "stats" before "text", so this checks that the answer
      // keeps text first.
      EXPECT_EQ(answer.text.rfind("{\"text\":", 0), 0u) << "key order: " << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.expected);
    }
    const std::string request = request_seen.get_future().get();
    EXPECT_NE(request.find("\"stream\":false"), std::string::npos) << request;
    if (c.extra_args.contains("useHosted")) {
      // The hosted route drops the sampling settings and uses the service credential.
      EXPECT_NE(request.find("POST /api/ai "), std::string::npos);
      EXPECT_NE(request.find("\r\nAuthorization: Bearer svc-key\r\n"), std::string::npos);
      EXPECT_EQ(request.find("temperature"), std::string::npos);
      EXPECT_EQ(request.find("max_tokens"), std::string::npos);
      EXPECT_EQ(request.find("sk-user"), std::string::npos);
    } else {
      EXPECT_NE(request.find("\"temperature\":0.0"), std::string::npos) << request;
    }
  }
}

TEST(LlmCommands, GenerateFailsBeforeSendingWhenItCannot) {
  test::RefusedPort refused;
  {
    PointedAt pointed(refused.origin());
    Fixture f;
    auto args = stream_args(0);
    args.erase("onMessage");
    const auto answer = f.call("generate_llm", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind("Request failed: ", 0), 0u) << answer.text;
  }
  {
    // Unsetting the credential makes the hosted route fail before any connection is tried.
    PointedAt pointed(refused.origin(), std::nullopt);
    Fixture f;
    auto args = stream_args(0);
    args.erase("onMessage");
    args["useHosted"] = true;
    const auto answer = f.call("generate_llm", args);
    EXPECT_EQ(answer.text, "Request failed: the hosted service credential is not configured (BREVANO_HOSTED_KEY)");
  }
}

}  // namespace
}  // namespace brevano
