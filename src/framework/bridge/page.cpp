#include "framework/bridge/page.h"

namespace brevano::framework {

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool Channel::send(const nlohmann::ordered_json& message) {
  auto page = page_.lock();
  if (!page) return false;
  // Index assignment and hand-over happen under one lock, so the order of the
  // indices is the order of delivery even when several threads send.
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json envelope = {
      {"kind", "channel"}, {"page", page_token_}, {"id", id_}, {"index", next_index_++}, {"message", message}};
  page->deliver(to_json_text(envelope));
  return true;
}

}  // namespace brevano::framework
