#include "framework/bridge/handle.h"

#include "framework/app.h"

namespace brevano::framework {

void handle_page_call(App& app, Call call) {
  const auto& config = app.config();
  auto spawn = [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); };
  if (call.name.rfind("plugin:", 0) == 0) {
    if (auto refusal = check_plugin_permission(config.permissions, call.name, call.caller.window_label,
                                               call.caller.uri, config.scheme)) {
      call.responder->reject(*refusal);
      return;
    }
    if (!dispatch(app.plugin_commands(), app, call, spawn)) call.responder->reject(command_not_found_text(call.name));
    return;
  }
  // Own commands are outside the permission table, but never for a page that
  // navigated away from our scheme.
  if (!is_own_page(call.caller.uri, config.scheme)) {
    call.responder->reject(not_allowed_text(call.name));
    return;
  }
  if (!app.route_app_command(call)) call.responder->reject(command_not_found_text(call.name));
}

}  // namespace brevano::framework
