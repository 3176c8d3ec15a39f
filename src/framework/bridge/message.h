// Reading one page call from the text the page posts:
// {"cmd": name, "args": {...}} or {"cmd": name, "bytes": [...]}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/bridge/args.h"

namespace brevano::framework {

struct BridgeMessage {
  std::string command;
  std::string page_token;
  Payload payload;
};

// nullopt when the text is not such a message.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace brevano::framework
