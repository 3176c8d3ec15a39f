// The bridge's entry for one page call: permission checks, then the service
// or application command tables. Pure; the WebKit transport feeds it.
#pragma once

#include "framework/bridge/commands.h"

namespace brevano::framework {

// Answers every call exactly once (possibly later, from a task).
void handle_page_call(App& app, Call call);

}  // namespace brevano::framework
