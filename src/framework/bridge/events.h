// Named events between the native side and the pages.
//
// Pages register what they listen for; an emitted event reaches every live
// page that listens to its name, and the page dispatches it to its handlers.
// Registrations of a reloaded or closed page die with its PageSink.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge/page.h"

namespace brevano::framework {

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool is_valid_event_name(std::string_view name);

class EventHub {
 public:
  void listen(const std::shared_ptr<PageSink>& page, const std::string& page_token, const std::string& event,
              std::uint64_t handler_id);
  void unlisten(const std::shared_ptr<PageSink>& page, const std::string& event, std::uint64_t handler_id);
  // Any thread. Returns how many pages it was handed to.
  // The payload keeps its key order on the wire.
  size_t emit(std::string_view event, const nlohmann::ordered_json& payload);

 private:
  struct Listener {
    std::weak_ptr<PageSink> page;
    const PageSink* key;
    std::string page_token;
    std::string event;
    std::uint64_t handler_id;
  };
  std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace brevano::framework
