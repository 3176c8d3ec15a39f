// The registry of running streaming requests: request id -> cancel signal.
//
// One per process (request_state()). stream_llm inserts before its task
// starts, cancel_llm sets flags, the streaming task removes its own entry on
// every ending. The lock is held only for one insertion, one lookup-and-set
// or one removal (with, on some ending paths, the send of the last message).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "llm/transport.h"

namespace brevano::llm {

class RequestRegistry {
 public:
  void insert(const std::string& id, std::shared_ptr<CancelSignal> signal);
  // Sets the request's flag and wakes its transfer; false when not registered.
  bool cancel(const std::string& id);
  // Removes the entry (nothing when absent) and runs `under_lock`, if given,
  // before the lock is released.
  void remove(const std::string& id, const std::function<void()>& under_lock = nullptr);
  bool contains(const std::string& id) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CancelSignal>> entries_;
};

RequestRegistry& request_state();

// A random version 4 UUID, 36 characters, lower-case hex.
std::string new_request_id();

}  // namespace brevano::llm
