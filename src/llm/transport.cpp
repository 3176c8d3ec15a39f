/*
 * Runs one HTTP POST through a libcurl multi handle with a poll loop on the calling thread. Header
 * and body callbacks share a TransferState and feed a ResponseReceiver. perform_transfer first
 * checks header values and builds the header list. It then sets up easy and multi handles owned by
 * RAII wrappers and loops: perform, read finished messages, check cancellation and the idle
 * timeout, then poll. TransferWakeGuard publishes the multi handle to the CancelSignal under its
 * mutex for the loop's lifetime, so cancel() can cut a poll short. Exceptions from the receiver
 * are caught in the callbacks and become a stop.
 */
#include "llm/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace brevano::llm {

// Ties a running transfer's multi handle to its CancelSignal for the
// transfer's lifetime, so cancel() can wake curl_multi_poll.
class TransferWakeGuard {
 public:
  TransferWakeGuard(CancelSignal* signal, CURLM* multi) : signal_(signal) {
    if (!signal_) return;
    std::lock_guard lock(signal_->mutex_);
    signal_->multi_ = multi;
  }
  // Detaches under the mutex before the multi handle is cleaned up; the guard is declared after
  // `multi`, so it is destroyed first and cancel() never wakes a freed handle.
  ~TransferWakeGuard() {
    if (!signal_) return;
    std::lock_guard lock(signal_->mutex_);
    signal_->multi_ = nullptr;
  }
  TransferWakeGuard(const TransferWakeGuard&) = delete;
  TransferWakeGuard& operator=(const TransferWakeGuard&) = delete;

 private:
  CancelSignal* signal_;
};

// The flag is stored before the lock is taken, so the loop sees it on its next check even when no
// transfer is attached to wake.
void CancelSignal::cancel() {
  flag_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, ListDeleter>;

// The easy handle's membership in the multi handle; removed before either goes.
class MultiMembership {
 public:
  // The destructor removes the easy handle only if this add succeeded; declared after both
  // handles, the membership ends before either is cleaned up.
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiMembership() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  bool added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  ResponseReceiver& receiver;
  CURL* easy;
  Clock::time_point last_activity;
  bool head_received = false;
  bool stopped = false;
};

// head_received is set before on_head is called, so a throwing on_head is never called a second
// time.
void deliver_head(TransferState& state) {
  if (state.head_received) return;
  long status = 0;
  curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
  state.head_received = true;
  state.receiver.on_head(status);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  const size_t length = size * count;
  state.last_activity = Clock::now();
  const std::string_view line(data, length);
  // Every header line refreshes the idle clock; only the blank line ending a block, before the
  // head was delivered, goes further.
  if (state.head_received || (line != "\r\n" && line != "\n")) return length;
  // The blank line ends a header block; informational (1xx) blocks precede the real one.
  long status = 0;
  curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  try {
    deliver_head(state);
  } catch (...) {
    state.stopped = true;
    // A return value other than the line's length makes libcurl abort; stopped makes the loop
    // report Stopped rather than Failed.
    return 0;
  }
  return length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  const size_t length = size * count;
  state.last_activity = Clock::now();
  bool go_on = false;
  try {
    // Delivering the head first keeps on_head ahead of any on_body call.
    deliver_head(state);
    go_on = state.receiver.on_body(std::string_view(data, length));
  } catch (...) {
    go_on = false;
  }
  if (go_on) return length;
  state.stopped = true;
  return CURL_WRITEFUNC_ERROR;
}

bool is_loopback_http(std::string_view url) { return url.rfind("http://127.0.0.1", 0) == 0; }

std::string describe_duration(std::chrono::milliseconds duration) {
  // E.g. 120000 ms reads "120 seconds" and 1500 ms reads "1500 ms".
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
  return std::to_string(duration.count()) + " ms";
}

std::string curl_failure_text(CURLcode code, const char* error_buffer) {
  // Prefers libcurl's detailed message with its trailing line breaks removed, and falls back to
  // the generic text for the code.
  if (error_buffer[0] != '\0') {
    std::string text(error_buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

}  // namespace

std::string invalid_header_description(const std::vector<HttpHeader>& headers) {
  for (const auto& header : headers) {
    for (unsigned char c : header.value) {
      // Bytes of 0x80 and above pass, so UTF-8 in values is allowed.
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return "invalid value for the HTTP header " + header.name + " (it contains a line break or control character)";
      }
    }
  }
  return {};
}

TransferResult perform_transfer(const HttpRequest& request, ResponseReceiver& receiver, CancelSignal* cancel,
                                const TransferLimits& limits) {
  TransferResult result;
  if (auto problem = invalid_header_description(request.headers); !problem.empty()) {
    result.error = std::move(problem);
    return result;
  }
  ensure_curl_initialised();

  CurlList headers;
  bool list_ok = true;
  const auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) {
      list_ok = false;
      return;
    }
    // curl_slist_append returns the list head. Releasing before reset keeps the unique_ptr from
    // freeing the list it is handed back.
    headers.release();
    headers.reset(grown);
  };
  for (const auto& header : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  append("Expect:");  // no 100-continue round trip for larger bodies
  if (!list_ok) {
    result.error = "the HTTP client could not be created";
    return result;
  }

  // Declared after the header list and the error buffer, which the handles
  // point at, so that the handles go first.
  char error_buffer[CURL_ERROR_SIZE] = {};
  CurlEasy easy(curl_easy_init());
  CurlMulti multi(curl_multi_init());
  if (!easy || !multi) {
    result.error = "the HTTP client could not be created";
    return result;
  }
  // last_activity starts now, so the idle timeout also bounds resolving and connecting.
  TransferState state{receiver, easy.get(), Clock::now()};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until this call returns.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  // A loopback server is never reached through a proxy from the environment.
  if (is_loopback_http(request.url)) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");

  MultiMembership membership(multi.get(), handle);
  if (!membership.added()) {
    result.error = "the HTTP client could not be created";
    return result;
  }
  TransferWakeGuard wake(cancel, multi.get());

  const auto finish = [&](TransferOutcome outcome, std::string error = {}) {
    result.outcome = outcome;
    result.head_received = state.head_received;
    result.error = std::move(error);
    return result;
  };

  for (;;) {
    // Cancellation is checked before each perform and again before each poll, so a cancel that
    // wakes the poll is seen on the next pass.
    if (cancel && cancel->cancelled()) return finish(TransferOutcome::Cancelled);

    int running = 0;
    const CURLMcode multi_code = curl_multi_perform(multi.get(), &running);
    // Checked before the multi code, so a stop asked for by the receiver is never reported as a
    // failure.
    if (state.stopped) return finish(TransferOutcome::Stopped);
    if (multi_code != CURLM_OK) return finish(TransferOutcome::Failed, curl_multi_strerror(multi_code));

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      // Only one easy handle is attached, so the first DONE message ends the transfer.
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode code = message->data.result;
      if (code == CURLE_OK) {
        if (!state.head_received) {
          // A complete response without a head cannot happen over HTTP; be safe.
          try {
            deliver_head(state);
          } catch (...) {
            return finish(TransferOutcome::Stopped);
          }
        }
        return finish(TransferOutcome::Finished);
      }
      return finish(TransferOutcome::Failed, curl_failure_text(code, error_buffer));
    }

    if (cancel && cancel->cancelled()) return finish(TransferOutcome::Cancelled);

    const auto idle = Clock::now() - state.last_activity;
    if (idle >= limits.idle_timeout) {
      return finish(TransferOutcome::Failed,
                    state.head_received
                        ? "no data received for " + describe_duration(limits.idle_timeout)
                        : "no response from the server within " + describe_duration(limits.idle_timeout));
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(limits.idle_timeout - idle);
    // Waits one millisecond past the idle deadline, clamped to 1..1000 ms. E.g. 250 ms remaining
    // waits 251 ms, and 5 s remaining waits 1000 ms.
    const int wait_ms = static_cast<int>(std::clamp<long long>(remaining.count() + 1, 1, 1000));
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
  }
}

}  // namespace brevano::llm
