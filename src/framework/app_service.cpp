/*
 * Registers four commands named "plugin:app|<name>" that run as tasks; each returns, as a JSON
 * string, a configuration value copied when it is registered, and ignores the call context.
 */
#include "framework/app_service.h"

#include "framework/app.h"

namespace brevano::framework {

void register_app_service(App& app) {
  auto add = [&app](const char* name, std::string value) {
    app.plugin_commands().add(CommandSpec{std::string("plugin:app|") + name, RunsOn::Task, {},
                                          [value = std::move(value)](const CommandContext&) -> nlohmann::ordered_json {
                                            return value;
                                          }});
  };
  add("version", app.config().version);
  add("name", app.config().product_name);
  add("identifier", app.config().identifier);
  add("framework_version", app.config().version);
}

}  // namespace brevano::framework
