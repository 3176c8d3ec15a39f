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
  // The envelope is written around the message's own text rather than built
  // as a JSON value: a stream sends thousands of these, and copying every
  // message into an envelope object costs more than the message itself.
  std::string text = to_json_text(message);
  std::lock_guard lock(mutex_);
  std::string envelope;
  envelope.reserve(text.size() + page_token_.size() + 64);
  envelope += R"({"kind":"channel","page":)";
  envelope += to_json_text(nlohmann::ordered_json(page_token_));
  envelope += R"(,"id":)";
  envelope += std::to_string(id_);
  envelope += R"(,"index":)";
  envelope += std::to_string(next_index_++);
  envelope += R"(,"message":)";
  envelope += text;
  envelope += '}';
  page->deliver(std::move(envelope));
  return true;
}

}  // namespace brevano::framework
