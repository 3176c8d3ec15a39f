/*
 * Registers the two accessibility-permission page commands for X11: the check asks a trust object
 * created once here, and the request changes nothing and answers null.
 */
#include "framework/permissions_service.h"

#include "framework/app.h"
#include "platform/accessibility.h"

namespace brevano::framework {

void register_permissions_service(App& app) {
  // Held in a shared_ptr so every copy of the check command shares the one trust object.
  auto trust = std::shared_ptr<platform::AccessibilityTrust>(platform::make_x11_accessibility_trust());
  auto check = [trust](const CommandContext&) -> nlohmann::ordered_json { return trust->is_trusted(); };
  app.plugin_commands().add(
      CommandSpec{"plugin:macos-permissions|check_accessibility_permission", RunsOn::Task, {}, check});
  // There is no dialog to open on X11; asking changes nothing.
  app.plugin_commands().add(CommandSpec{"plugin:macos-permissions|request_accessibility_permission", RunsOn::Task,
                                        {}, [](const CommandContext&) -> nlohmann::ordered_json { return nullptr; }});
}

}  // namespace brevano::framework
