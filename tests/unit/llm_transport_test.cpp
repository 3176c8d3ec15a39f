// The HTTP transfer against a loopback server: what goes on the wire, and how
// transfers end when the server stalls, resets, refuses or goes quiet.
#include <gtest/gtest.h>

#include <future>

#include "llm/request.h"
#include "llm/transport.h"
#include "llm_test_server.h"

namespace brevano::llm {
namespace {

using namespace std::chrono_literals;
using test::ServerConnection;
using test::TestServer;
using Clock = std::chrono::steady_clock;

// Records what perform_transfer hands a receiver: the status from on_head and every body piece in
// order. on_body returns false once the accumulated body contains the stop_after marker, which the
// transfer reports as Stopped. With no marker set, it always returns true. The body is locked and
// the status is atomic because the transfer may run on another thread while the test reads them.
class Collect final : public ResponseReceiver {
 public:
  void on_head(long status) override { status_ = status; }
  bool on_body(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    body_.append(bytes);
    // The search covers the whole body so far, so a marker split across two pieces still stops the
    // transfer.
    return stop_after_.empty() || body_.find(stop_after_) == std::string::npos;
  }
  long status() const { return status_; }
  std::string body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  // The tests set this before perform_transfer starts.
  void stop_after(std::string marker) { stop_after_ = std::move(marker); }

 private:
  std::atomic<long> status_{0};
  mutable std::mutex mutex_;
  std::string body_;
  std::string stop_after_;
};

// Builds the request for a streamed chat call with every origin pointed at the loopback server
// except the last, which the header test expects as the HTTP-Referer value. The key is a parameter
// so tests can put control characters into the Authorization header. std::get throws if
// build_request returns anything but an HttpRequest.
HttpRequest request_to(const std::string& origin, std::string key = "sk-test") {
  RequestInput input;
  input.provider = "openrouter";
  input.model = "m/x";
  input.api_key = std::move(key);
  input.prompt = "Hi";
  input.stream = true;
  const Origins origins{origin, origin, origin, "https://maker.test"};
  return std::get<HttpRequest>(build_request(input, origins));
}

// Only the idle timeout is set; the other limits keep their defaults. The 10 s default is far
// longer than any scripted pause, so only the silence test reaches it.
TransferLimits quick_limits(std::chrono::milliseconds idle = 10s) {
  TransferLimits limits;
  limits.idle_timeout = idle;
  return limits;
}

TEST(LlmTransport, SendsHeadersInOrderAndTheBodyUnchanged) {
  std::promise<std::string> received;
  TestServer server([&](ServerConnection& c) {
    received.set_value(c.read_request());
    c.send_response(200, "OK", "done", "text/plain");
  });
  const auto request = request_to(server.origin());
  Collect receiver;
  const auto result = perform_transfer(request, receiver, nullptr, quick_limits());
  EXPECT_EQ(result.outcome, TransferOutcome::Finished);
  EXPECT_EQ(receiver.status(), 200);
  EXPECT_EQ(receiver.body(), "done");

  // get() blocks until the server thread has read the whole request, so the checks below never
  // race the script.
  const std::string raw = received.get_future().get();
  const size_t head_end = raw.find("\r\n\r\n");
  // Keeps the CRLF that ends the last header line, so every header can be searched as CRLF, line,
  // CRLF, including the last one.
  const std::string head = raw.substr(0, head_end + 2);
  EXPECT_EQ(head.rfind("POST /api/v1/chat/completions HTTP/1.1\r\n", 0), 0u) << head;
  size_t last = 0;
  // Each header must be present, come after the previous one and appear only once. A missing
  // header ends the test through ASSERT.
  for (const char* line : {"\r\nAuthorization: Bearer sk-test\r\n", "\r\nContent-Type: application/json\r\n",
                           "\r\nHTTP-Referer: https://maker.test\r\n", "\r\nX-Title: Brevano\r\n"}) {
    const size_t at = head.find(line);
    ASSERT_NE(at, std::string::npos) << line << head;
    EXPECT_GT(at, last) << line;
    last = at;
    EXPECT_EQ(head.find(line, at + 1), std::string::npos) << "sent twice: " << line;
  }
  // An Expect header would ask for an interim 100 Continue, which this server never sends.
  EXPECT_EQ(head.find("Expect:"), std::string::npos);
  // The bytes after the blank line must equal the built body exactly.
  EXPECT_EQ(raw.substr(head_end + 4), request.body);
}

// Each bad key must fail before anything is sent, and the connection count stays zero across all
// five keys. The last key holds a NUL in its middle and is built with an explicit length, because
// a string literal would end at the NUL.
TEST(LlmTransport, ControlCharactersInHeaderValuesSendNothing) {
  TestServer server([](ServerConnection& c) { c.send_response(200, "OK", "{}"); });
  for (const std::string& key :
       std::vector<std::string>{"sk\r\nX-Injected: 1", "sk\n", "sk\x01", "sk\x7f", std::string("sk\0x", 4)}) {
    Collect receiver;
    const auto result = perform_transfer(request_to(server.origin(), key), receiver, nullptr, quick_limits());
    EXPECT_EQ(result.outcome, TransferOutcome::Failed);
    EXPECT_FALSE(result.head_received);
    EXPECT_EQ(result.error,
              "invalid value for the HTTP header Authorization (it contains a line break or control character)");
  }
  EXPECT_EQ(server.connections(), 0);
  // A tab is allowed.
  Collect receiver;
  // The same server then answers, so the zero count above comes from the header check and not from
  // an unreachable server.
  EXPECT_EQ(perform_transfer(request_to(server.origin(), "sk\tx"), receiver, nullptr, quick_limits()).outcome,
            TransferOutcome::Finished);
}

// One stall point per case. The result's head_received must equal head_first.
struct StallCase {
  const char* name;
  bool head_first;  // stall after the head and a first line, or before any answer
};

// The idle limit is 60 s, so only the cancel can end the transfer. The server script reports
// whether the client dropped the connection within 20 s.
TEST(LlmTransport, CancelWakesAStalledTransferWithinASecond) {
  for (const auto& c : {StallCase{"BeforeHead", false}, StallCase{"InsideBody", true}}) {
    SCOPED_TRACE(c.name);
    std::promise<bool> client_closed;
    TestServer server([&](ServerConnection& conn) {
      conn.read_request();
      if (c.head_first) {
        conn.send_head(200, "OK");
        conn.send("data: {}\n\n");
      }
      client_closed.set_value(conn.wait_for_client_close(20s));
    });
    CancelSignal cancel;
    Collect receiver;
    auto transfer = std::async(std::launch::async, [&] {
      return perform_transfer(request_to(server.origin()), receiver, &cancel, quick_limits(60s));
    });
    // Between two of the loop's once-a-second turns, so only a real wake-up is quick.
    std::this_thread::sleep_for(1500ms);
    // Still running after 1.5 s shows the transfer really stalled and did not fail early.
    ASSERT_EQ(transfer.wait_for(0s), std::future_status::timeout);
    const auto cancelled_at = Clock::now();
    cancel.cancel();
    ASSERT_EQ(transfer.wait_for(1s), std::future_status::ready);
    // A woken transfer ends at once, not at curl's next once-a-second tick.
    EXPECT_LT(Clock::now() - cancelled_at, 300ms);
    const auto result = transfer.get();
    EXPECT_EQ(result.outcome, TransferOutcome::Cancelled);
    // true only when the head went out before the stall.
    EXPECT_EQ(result.head_received, c.head_first);
    // The connection is dropped, not left hanging on the server.
    EXPECT_TRUE(client_closed.get_future().get());
  }
}

// A signal that is already set makes perform_transfer return Cancelled without connecting, as the
// zero connection count shows.
TEST(LlmTransport, ACancelBeforeTheStartSendsNothing) {
  TestServer server([](ServerConnection& c) { c.send_response(200, "OK", "{}"); });
  CancelSignal cancel;
  cancel.cancel();
  Collect receiver;
  EXPECT_EQ(perform_transfer(request_to(server.origin()), receiver, &cancel, quick_limits()).outcome,
            TransferOutcome::Cancelled);
  EXPECT_EQ(server.connections(), 0);
}

// Three failures. A reset after body data keeps what arrived and reports the head. A refused port
// fails with a connect error before any head. A server that reads and then closes gives no head.
TEST(LlmTransport, FailuresBeforeAndAfterTheHead) {
  {
    SCOPED_TRACE("reset inside the body");
    TestServer server([](ServerConnection& c) {
      c.read_request();
      c.send_head(200, "OK");
      c.send("data: {\"a\":1}\n\n");
      c.pause(100ms);
      c.reset();
    });
    Collect receiver;
    const auto result = perform_transfer(request_to(server.origin()), receiver, nullptr, quick_limits());
    EXPECT_EQ(result.outcome, TransferOutcome::Failed);
    EXPECT_TRUE(result.head_received);
    EXPECT_FALSE(result.error.empty());
    // The bytes that arrived before the reset are still delivered to the receiver.
    EXPECT_EQ(receiver.body(), "data: {\"a\":1}\n\n");
  }
  {
    SCOPED_TRACE("refused");
    test::RefusedPort refused;
    Collect receiver;
    const auto result = perform_transfer(request_to(refused.origin()), receiver, nullptr, quick_limits());
    EXPECT_EQ(result.outcome, TransferOutcome::Failed);
    EXPECT_FALSE(result.head_received);
    // Searching for "onnect" matches the word with either a capital or a lower-case first letter.
    EXPECT_NE(result.error.find("onnect"), std::string::npos) << result.error;
  }
  {
    SCOPED_TRACE("closed without an answer");
    // The script returns right after reading, so the worker closes the socket with no response at
    // all.
    TestServer server([](ServerConnection& c) { c.read_request(); });
    Collect receiver;
    const auto result = perform_transfer(request_to(server.origin()), receiver, nullptr, quick_limits());
    EXPECT_EQ(result.outcome, TransferOutcome::Failed);
    EXPECT_FALSE(result.head_received);
  }
}

// With a 700 ms idle limit, the transfer must fail well within 3 s. The message depends on whether
// the head had arrived: before it, "no response"; after it, "no data".
TEST(LlmTransport, SilenceLongerThanTheIdleLimitFails) {
  for (bool head_first : {false, true}) {
    SCOPED_TRACE(head_first ? "inside the body" : "before the head");
    TestServer server([&](ServerConnection& c) {
      c.read_request();
      if (head_first) c.send_head(200, "OK");
      c.wait_for_client_close(20s);
    });
    Collect receiver;
    const auto started = Clock::now();
    const auto result = perform_transfer(request_to(server.origin()), receiver, nullptr, quick_limits(700ms));
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(result.outcome, TransferOutcome::Failed);
    EXPECT_EQ(result.head_received, head_first);
    EXPECT_EQ(result.error, head_first ? "no data received for 700 ms" : "no response from the server within 700 ms");
  }
}

// Stopped comes from on_body returning false. The 2 s bound is far below the 20 s the server would
// wait, so the transfer cannot have waited for the close.
TEST(LlmTransport, AReceiverThatHasEverythingStopsAtOnce) {
  // The server keeps the connection open after the last line; the transfer
  // must not wait for it.
  TestServer server([](ServerConnection& c) {
    c.read_request();
    c.send_head(200, "OK");
    c.send("data: a\n\ndata: [DONE]\n\n");
    c.wait_for_client_close(20s);
  });
  Collect receiver;
  receiver.stop_after("[DONE]");
  const auto started = Clock::now();
  const auto result = perform_transfer(request_to(server.origin()), receiver, nullptr, quick_limits());
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(result.outcome, TransferOutcome::Stopped);
}

}  // namespace
}  // namespace brevano::llm
