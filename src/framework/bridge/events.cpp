/*
 * Keeps a mutex-guarded list of registrations, each holding a weak page, its token, an event name
 * and a handler id. listen and unlisten prune registrations whose page has expired; emit gathers
 * distinct live page-and-token targets under the lock and delivers to them after releasing it.
 */
#include "framework/bridge/events.h"

#include <algorithm>

namespace brevano::framework {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // E.g. "app:ready/1" passes, while "a b" or "é" fails on the space or the non-ASCII byte.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void EventHub::listen(const std::shared_ptr<PageSink>& page, const std::string& page_token, const std::string& event,
                      std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  // Drop registrations of pages that are gone while we are here.
  std::erase_if(listeners_, [](const Listener& l) { return l.page.expired(); });
  // The raw pointer is kept as an identity key, so unlisten can match a page without locking the
  // weak_ptr.
  listeners_.push_back(Listener{page, page.get(), page_token, event, handler_id});
}

void EventHub::unlisten(const std::shared_ptr<PageSink>& page, const std::string& event, std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) {
    // Removal needs page, handler id and event to all match; expired pages are dropped in the same
    // pass.
    return l.page.expired() || (l.key == page.get() && l.handler_id == handler_id && l.event == event);
  });
}

size_t EventHub::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // One delivery per document, however many handlers it registered.
  std::vector<std::pair<std::shared_ptr<PageSink>, std::string>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event != event) continue;
      auto page = l.page.lock();
      if (!page) continue;
      std::pair<std::shared_ptr<PageSink>, std::string> target{std::move(page), l.page_token};
      // Two handlers on one page and token yield one target; the linear search keeps the
      // first-seen order.
      if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(std::move(target));
    }
  }
  for (const auto& [page, token] : targets) {
    // Delivery happens outside the lock, so a slow sink does not hold up listen or unlisten.
    page->deliver(
        to_json_text(nlohmann::ordered_json{{"kind", "event"}, {"page", token}, {"event", event}, {"payload", payload}}));
  }
  // The count is of distinct page-and-token targets, not of handlers.
  return targets.size();
}

}  // namespace brevano::framework
