#include "framework/opener.h"

#include <gio/gio.h>

#include <cstdlib>

#include "framework/app.h"
#include "framework/handles.h"

namespace brevano::framework {

bool url_allowed_for_opener(const App& app, std::string_view url) {
  const auto& scopes = app.config().permissions.global_scopes;
  auto it = scopes.find("opener");
  return it != scopes.end() && url_in_scope(it->second, url);
}

void open_url_externally(const App& app, const std::string& url) {
  if (!url_allowed_for_opener(app, url)) throw CommandError("Not allowed to open url " + url);
  GError* raw_error = nullptr;
  // Tests point this at a recorder instead of a browser. The URL is one argv
  // entry, never parsed by a shell.
  if (const char* opener = std::getenv("BREVANO_URL_OPENER"); opener && *opener) {
    const char* argv[] = {opener, url.c_str(), nullptr};
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &raw_error)) {
      GErrorPtr error(raw_error);
      throw CommandError(error->message);
    }
    return;
  }
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    throw CommandError(error->message);
  }
}

void register_opener_service(App& app) {
  app.plugin_commands().add(CommandSpec{
      "plugin:opener|open_url", RunsOn::Task, {text_arg("url"), text_arg("with", true)},
      [](const CommandContext& ctx) -> nlohmann::ordered_json {
        const auto& url = ctx.args.text("url");
        // Naming a program to open the URL with is never allowed.
        if (auto with = ctx.args.optional_text("with")) throw CommandError("Not allowed to open url " + url + " with " + *with);
        open_url_externally(ctx.app, url);
        return nullptr;
      }});
}

}  // namespace brevano::framework
