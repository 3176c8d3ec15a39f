// One HTTP POST over libcurl with a streamed response.
//
// Each transfer owns its easy and multi handles and runs its loop on the
// calling thread; callers give it a thread of its own (a stream) or accept
// that it blocks (a non-streaming request). A CancelSignal wakes the loop at
// once, in every phase (resolving, connecting, waiting for the head, reading
// a stalled body). TLS verification stays on; redirects are not followed.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::llm {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order, each once
  std::string body;
};

struct TransferLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte for this long (while waiting for the head or inside the body)
  // ends the transfer with a failure.
  std::chrono::milliseconds idle_timeout{120'000};
};

// Shared between a running transfer and whoever may cancel it. The flag only
// ever goes from false to true.
class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Any thread: sets the flag and wakes the transfer that is attached.
  void cancel();
  bool cancelled() const { return flag_.load(std::memory_order_relaxed); }

 private:
  friend class TransferWakeGuard;
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  void* multi_ = nullptr;  // the CURLM of the running transfer, if any
};

// Receives the response on the transfer's thread.
class ResponseReceiver {
 public:
  virtual ~ResponseReceiver() = default;
  // The final status, once, when the response head is complete.
  virtual void on_head(long status) = 0;
  // A piece of the body as it arrived. false ends the transfer quietly:
  // the receiver has what it needs (or has ended the request itself).
  virtual bool on_body(std::string_view bytes) = 0;
};

enum class TransferOutcome {
  Finished,   // the body ended normally
  Stopped,    // the receiver asked to stop
  Cancelled,  // the CancelSignal was set
  Failed,     // see `error`
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Failed;
  bool head_received = false;  // with `outcome` Failed: failed before or after the head
  std::string error;           // one-line description, without secrets
};

// The first header value HTTP does not allow (CR, LF or another control
// character; only horizontal tab is allowed) as a description naming the
// header but never its value; empty when all are fine.
std::string invalid_header_description(const std::vector<HttpHeader>& headers);

// Sends the request and feeds the response to `receiver` until it ends.
// Header values are checked first: nothing is sent when one is invalid.
TransferResult perform_transfer(const HttpRequest& request, ResponseReceiver& receiver, CancelSignal* cancel,
                                const TransferLimits& limits);

}  // namespace brevano::llm
