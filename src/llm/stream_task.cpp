/*
 * Drives one streaming request. run_stream_task builds the request for the chosen route and hands
 * a StreamSession to perform_transfer; the session turns the transfer's callbacks into Token,
 * Complete and Error messages for the page. Body bytes are cut into lines by LineSplitter and
 * decoded lossily. Each "data:" line is then parsed as either a chat-completions chunk or a
 * Responses event. The ended_ flag makes the first ending win, so at most one Complete or Error
 * goes out and the registry entry is removed once. Cancellation is seen both from the shared
 * CancelSignal during the body and from the transfer outcome.
 */
#include "llm/stream_task.h"

#include <algorithm>

#include "debug_logger.h"
#include "llm/extract.h"
#include "llm/substitute.h"

namespace brevano::llm {
namespace {

using nlohmann::json;

void log(const std::string& message) { debug_log("LLM_STREAM", message); }

// Returns a pointer into `value`, valid only while `value` lives. It is null for a non-object, a
// missing key or a non-string member.
const std::string* string_member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// An explicit null "error" does not count as an error.
bool has_error_member(const json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("error");
  return it != value.end() && !it->is_null();
}

// Each name is JSON-quoted, with invalid UTF-8 replaced instead of throwing; for example, a and b
// give ["a", "b"].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += json(names[i]).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return out + "]";
}

// Whole mebibytes print as MiB and anything else in bytes: 1048576 gives "1 MiB", 1000000 gives
// "1000000 bytes".
std::string size_text(size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

StreamSession::StreamSession(std::string request_id, Route route, std::shared_ptr<CancelSignal> cancel,
                             RequestRegistry& registry, MessageSender send, std::chrono::steady_clock::time_point start,
                             size_t max_line_bytes)
    : request_id_(std::move(request_id)),
      route_(route),
      cancel_(std::move(cancel)),
      registry_(registry),
      send_(std::move(send)),
      start_(start),
      max_line_bytes_(max_line_bytes) {}

// Any exception from the page sender is swallowed, so an ending path still reaches its registry
// removal.
void StreamSession::send(const nlohmann::ordered_json& message) {
  try {
    if (send_) send_(message);
  } catch (...) {
    // A page that cannot take the message changes nothing here.
  }
}

// Used for errors and cancellation. The entry is removed and the Error sent under the registry
// lock, so a racing cancel either finds the entry before the message or finds nothing.
void StreamSession::end_locked(std::string_view error) {
  if (ended_) return;
  ended_ = true;
  const auto message = error_message(error);
  registry_.remove(request_id_, [&] { send(message); });
}

// Used for completion and stream-format errors. The message goes out first, without the lock, and
// removal follows, so a cancel arriving in between still returns true but changes nothing.
void StreamSession::end_then_remove(const nlohmann::ordered_json& message) {
  if (ended_) return;
  ended_ = true;
  send(message);
  registry_.remove(request_id_);
}

// Hosted proxy errors have their own mapping, and the other routes share api_error_text; both get
// the status recorded by on_head.
void StreamSession::finish_api_error(std::string_view body_text) {
  end_locked(route_ == Route::Hosted ? map_hosted_proxy_error(status_, body_text) : api_error_text(status_, body_text));
}

// warn_above is the chunk count above which empty output is logged as a mismatch. It is 1 after
// [DONE], since the [DONE] line itself is counted, and 0 when the body simply ended. Tokens stay
// zero when no chunk reported usage.
void StreamSession::finish_complete(const char* closing_log, int warn_above) {
  log(std::string(closing_log) + " Chunks: " + std::to_string(chunks_) +
      ", output_length: " + std::to_string(output_.size()));
  if (!unrecognised_types_.empty()) log("Unrecognized event types: " + quoted_list(unrecognised_types_));
  if (output_.empty() && chunks_ > warn_above) {
    log("WARNING: Stream had " + std::to_string(chunks_) + " chunks but produced no output - possible format mismatch");
  }
  LLMStats stats;
  if (usage_) stats.tokens = *usage_;
  stats.duration = elapsed_ms(start_);
  end_then_remove(complete_message(output_, stats));
}

// Only the first head counts: a 2xx status streams, and any other status collects the body as
// error text.
void StreamSession::on_head(long status) {
  if (mode_ != Mode::AwaitingHead) return;
  status_ = status;
  mode_ = (status >= 200 && status <= 299) ? Mode::Streaming : Mode::ErrorBody;
}

bool StreamSession::on_body(std::string_view bytes) {
  if (ended_) return false;
  // Error bodies are buffered whole up to max_line_bytes_. Past that cap, only the status is
  // reported, with a generic text.
  if (mode_ == Mode::ErrorBody) {
    if (error_body_.size() + bytes.size() > max_line_bytes_) {
      finish_api_error("Unknown error");  // too long to be read
      return false;
    }
    error_body_.append(bytes);
    return true;
  }
  // Body bytes that arrive without a prior head are treated as a successful stream.
  if (mode_ == Mode::AwaitingHead) mode_ = Mode::Streaming;
  // Cancellation is checked on each read before the bytes are parsed, so a cancelled request sends
  // no further tokens.
  if (cancel_ && cancel_->cancelled()) {
    end_locked("Request cancelled");
    return false;
  }
  lines_.push(bytes);
  while (auto line = lines_.next_line()) {
    // Both a complete over-long line and an unterminated tail past the limit end the stream, so
    // the buffer stays near one limit.
    if (line->size() > max_line_bytes_) {
      end_then_remove(error_message("Stream error: a line of the answer is longer than " + size_text(max_line_bytes_)));
      return false;
    }
    // handle_line returns false once the session has ended, and on_body passes that on.
    if (!handle_line(decode_utf8_lossy(*line))) return false;
  }
  if (lines_.pending_size() > max_line_bytes_) {
    end_then_remove(error_message("Stream error: a line of the answer is longer than " + size_text(max_line_bytes_)));
    return false;
  }
  return true;
}

bool StreamSession::handle_line(std::string_view line) {
  // Blank lines, a lone CR and every non-"data:" field such as event:, id: or comments are skipped
  // without counting as chunks.
  if (line.empty()) return true;
  if (line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return true;
  if (line.size() < 5 || line.substr(0, 5) != "data:") return true;

  const std::string_view after_prefix = line.substr(5);
  // White space after the prefix is trimmed, so "data: [DONE]" and "data:[DONE]" both match.
  const std::string_view data = trim_white_space(after_prefix);
  ++chunks_;
  // The first three chunks are parsed once more, only to log their type. The logged length is
  // taken before trimming.
  if (chunks_ <= 3) {
    const json probe = json::parse(data, nullptr, false);
    const std::string* type = probe.is_discarded() ? nullptr : string_member(probe, "type");
    log("Chunk " + std::to_string(chunks_) + ": type=" + (type ? *type : std::string("unknown")) +
        ", length=" + std::to_string(after_prefix.size()));
  }
  if (data == "[DONE]") {
    finish_complete("Stream completed via [DONE].", 1);
    return false;
  }
  const json value = json::parse(data, nullptr, false);
  // Unparsable data is skipped silently rather than treated as an error.
  if (value.is_discarded()) return true;
  return uses_chat_format(route_) ? handle_chat(value) : handle_responses(value);
}

bool StreamSession::handle_chat(const json& value) {
  // A mid-stream failure arrives as a chunk with a top-level "error" (and
  // finish_reason "error"), after which the body ends without [DONE]; it must
  // not end as a successful partial answer.
  if (auto error = answer_error_text(value)) {
    log("API error chunk in chat stream");
    end_locked(*error);
    return false;
  }
  // Deltas are appended and forwarded as Token messages. A full message replaces output_ only when
  // it is longer, or the same length but different, so a shorter final message never truncates
  // streamed text: with output "Hello", content "Hi" leaves "Hello".
  if (auto delta = extract_openrouter_stream_delta(value)) {
    output_ += *delta;
    send(token_message(*delta));
  } else if (auto content = extract_openrouter_stream_message_content(value)) {
    if (content->size() > output_.size() || (content->size() == output_.size() && *content != output_)) {
      output_ = std::move(*content);
    }
  }
  // The latest usage seen wins.
  if (auto usage = extract_openrouter_usage(value)) usage_ = usage;
  return true;
}

bool StreamSession::handle_responses(const json& value) {
  const std::string* type = string_member(value, "type");
  if (!type) {
    if (!has_error_member(value)) return true;
    const std::string message = responses_error_event_message(value);
    log("API error response (no type field): " + message);
    end_locked(message);
    return false;
  }
  if (*type == "response.output_text.delta") {
    if (const std::string* delta = string_member(value, "delta")) {
      output_ += *delta;
      send(token_message(*delta));
    }
  } else if (*type == "response.completed") {
    if (value.contains("response")) {
      const json& response = value["response"];
      usage_ = extract_openai_usage(response);
      std::string text = extract_text_from_openai_response(response);
      if (!text.empty()) output_ = std::move(text);
    }
  } else if (*type == "error") {
    log("API error event: type=error");
    end_locked(responses_error_event_message(value));
    return false;
  } else if (*type == "response.failed") {
    log("API error event: type=response.failed");
    end_locked(responses_failed_message(value));
    return false;
  } else if (std::find(unrecognised_types_.begin(), unrecognised_types_.end(), *type) == unrecognised_types_.end()) {
    unrecognised_types_.push_back(*type);
  }
  return true;
}

// Used when the request was never built or sent, or no head arrived.
void StreamSession::on_send_failed(std::string_view description) {
  end_locked("Request failed: " + std::string(description));
}

void StreamSession::on_body_error(std::string_view description) {
  if (ended_) return;
  // A read error during an error body loses its text, so only the status is reported.
  if (mode_ == Mode::ErrorBody) {
    finish_api_error("Unknown error");
    return;
  }
  // A read error after cancellation is reported as a cancellation.
  if (cancel_ && cancel_->cancelled()) {
    end_locked("Request cancelled");
    return;
  }
  end_then_remove(error_message("Stream error: " + std::string(description)));
}

void StreamSession::on_body_end() {
  if (ended_) return;
  if (mode_ == Mode::ErrorBody) {
    finish_api_error(decode_utf8_lossy(error_body_));
    return;
  }
  // A last line the server did not end with LF still counts.
  if (lines_.pending_size() > 0) {
    const std::string rest = lines_.take_rest();
    // If that last line was [DONE] or an error, handle_line has already ended the session.
    if (!handle_line(decode_utf8_lossy(rest))) return;
  }
  finish_complete("Stream ended without [DONE] marker.", 0);
}

void StreamSession::on_cancelled() { end_locked("Request cancelled"); }

void StreamSession::on_transfer_result(const TransferResult& result) {
  // Once on_body has ended the session, the transfer's resulting outcome arrives here and is
  // ignored.
  if (ended_) return;
  switch (result.outcome) {
    case TransferOutcome::Finished:
      on_body_end();
      return;
    case TransferOutcome::Cancelled:
      on_cancelled();
      return;
    case TransferOutcome::Stopped:
      // Only an ended session stops a transfer; anything else is a fault here.
      on_body_error("the answer could not be read");
      return;
    case TransferOutcome::Failed:
      // head_received decides whether the failure reads as a broken stream or as a request that
      // never got an answer.
      if (result.head_received) {
        on_body_error(result.error);
      } else {
        on_send_failed(result.error);
      }
      return;
  }
}

void run_stream_task(StreamTask task, RequestRegistry& registry, const TransferLimits& limits) {
  // Streaming is forced on whatever the caller set, before the route is chosen and the body built.
  task.request.stream = true;
  StreamSession session(task.request_id, choose_route(task.request.hosted, task.request.provider), task.cancel,
                        registry, std::move(task.send), task.start);
  try {
    // Origins are read on every request, so environment overrides apply without a restart.
    auto built = build_request(task.request, current_origins());
    if (auto* problem = std::get_if<std::string>(&built)) {
      session.on_send_failed(*problem);
      return;
    }
    const auto result = perform_transfer(std::get<HttpRequest>(built), session, task.cancel.get(), limits);
    session.on_transfer_result(result);
  } catch (const std::exception& e) {
    // Any exception from building or transferring still ends the session with an Error and removes
    // the entry, unless it had already ended.
    session.on_send_failed(e.what());
  } catch (...) {
    session.on_send_failed("the request could not be completed");
  }
}

}  // namespace brevano::llm
