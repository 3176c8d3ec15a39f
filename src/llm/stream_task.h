// The streaming task of one stream_llm request: sends the request with
// "stream" true, reads the answer as server-sent-event lines, forwards text
// pieces as Token messages and ends with exactly one Complete or Error.
// On every ending the request's registry entry is removed; nothing is sent
// after the ending.
//
// StreamSession is the state machine, fed by the transport (or by a test with
// canned bytes); run_stream_task wires it to a real transfer. Everything runs
// on the task's own thread; only the cancel signal is shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/messages.h"
#include "llm/registry.h"
#include "llm/request.h"
#include "llm/sse.h"
#include "llm/transport.h"

namespace brevano::llm {

// Delivers one channel message. A failed delivery (page gone) is ignored.
using MessageSender = std::function<void(const nlohmann::ordered_json&)>;

// A longer line, or a longer error body, ends the request.
inline constexpr size_t kMaxLineBytes = 8u << 20;

class StreamSession final : public ResponseReceiver {
 public:
  StreamSession(std::string request_id, Route route, std::shared_ptr<CancelSignal> cancel, RequestRegistry& registry,
                MessageSender send, std::chrono::steady_clock::time_point start, size_t max_line_bytes = kMaxLineBytes);

  void on_head(long status) override;
  bool on_body(std::string_view bytes) override;

  // Nothing could be sent, or no head arrived: Error "Request failed: {}".
  void on_send_failed(std::string_view description);
  // The body broke off: Error "Stream error: {}" (on an error status, the
  // API error with "Unknown error" as its body).
  void on_body_error(std::string_view description);
  // The body ended: a last line without LF is still read, then Complete.
  void on_body_end();
  // The transfer saw the cancel flag: Error "Request cancelled".
  void on_cancelled();
  // Dispatches a finished transfer to the four events above.
  void on_transfer_result(const TransferResult& result);

  bool ended() const { return ended_; }

 private:
  enum class Mode { AwaitingHead, Streaming, ErrorBody };

  bool handle_line(std::string_view line);  // false once the request has ended
  bool handle_chat(const nlohmann::json& value);
  bool handle_responses(const nlohmann::json& value);
  void finish_complete(const char* closing_log, int warn_above);
  void finish_api_error(std::string_view body_text);
  // Remove the entry and send under one hold of the registry lock.
  void end_locked(std::string_view error);
  // Send first, then remove.
  void end_then_remove(const nlohmann::ordered_json& message);
  void send(const nlohmann::ordered_json& message);

  std::string request_id_;
  Route route_;
  std::shared_ptr<CancelSignal> cancel_;
  RequestRegistry& registry_;
  MessageSender send_;
  std::chrono::steady_clock::time_point start_;
  size_t max_line_bytes_;

  Mode mode_ = Mode::AwaitingHead;
  bool ended_ = false;
  long status_ = 0;
  std::string error_body_;
  LineSplitter lines_;
  std::string output_;
  int chunks_ = 0;
  std::optional<TokenStats> usage_;
  std::vector<std::string> unrecognised_types_;
};

struct StreamTask {
  std::string request_id;
  RequestInput request;  // `stream` is forced to true
  std::shared_ptr<CancelSignal> cancel;
  MessageSender send;
  std::chrono::steady_clock::time_point start;
};

// Runs one request to its ending on the calling thread.
void run_stream_task(StreamTask task, RequestRegistry& registry, const TransferLimits& limits = {});

}  // namespace brevano::llm
