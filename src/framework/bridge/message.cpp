#include "framework/bridge/message.h"

#include <set>
#include <vector>

namespace brevano::framework {

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // A JSON object keeps only the last of two equal keys. Records inside an
  // argument must refuse that instead, so the parse notes, per argument, the
  // first key that appeared twice in any object nested inside it.
  std::vector<std::set<std::string>> open_objects;
  std::vector<std::string> path(1);
  std::map<std::string, std::string> duplicates;
  auto note = [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
    using E = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case E::object_start:
        open_objects.emplace_back();
        break;
      case E::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case E::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (static_cast<size_t>(depth) >= path.size()) path.resize(depth + 1);
        path[depth] = key;
        if (!open_objects.empty() && !open_objects.back().insert(key).second && depth >= 3 && path[1] == "args") {
          duplicates.emplace(path[2], key);
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  auto message = nlohmann::ordered_json::parse(text, note, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  BridgeMessage result;
  result.command = cmd->get<std::string>();
  if (auto page = message.find("page"); page != message.end() && page->is_string()) {
    result.page_token = page->get<std::string>();
  }
  if (message.contains("bytes")) {
    result.payload.is_bytes = true;
    result.payload.args = nullptr;
  } else if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    result.payload.args = std::move(*args);
  }
  result.payload.duplicate_fields = std::move(duplicates);
  return result;
}

}  // namespace brevano::framework
