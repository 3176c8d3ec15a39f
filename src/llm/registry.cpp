/*
 * Keeps a mutex-guarded map from request id to cancel signal, plus the single process-wide
 * instance and fresh random ids. Every member takes the same lock for one map operation, so once
 * remove returns, a later cancel of that id returns false.
 */
#include "llm/registry.h"

#include <glib.h>

#include "framework/handles.h"

namespace brevano::llm {

void RequestRegistry::insert(const std::string& id, std::shared_ptr<CancelSignal> signal) {
  std::lock_guard lock(mutex_);
  // Inserting an existing id replaces its signal, so cancel then reaches only the newer one.
  entries_.insert_or_assign(id, std::move(signal));
}

bool RequestRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second->cancel();
  return true;
}

void RequestRegistry::remove(const std::string& id, const std::function<void()>& under_lock) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
  // The callback runs with the lock held, so it must not call back into this registry.
  if (under_lock) under_lock();
}

bool RequestRegistry::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

size_t RequestRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

RequestRegistry& request_state() {
  // Never destroyed: detached streaming threads may still end at process exit.
  static auto* registry = new RequestRegistry;
  return *registry;
}

std::string new_request_id() {
  GCharPtr id(g_uuid_string_random());
  return std::string(id.get());
}

}  // namespace brevano::llm
