/*
 * Registers the event commands that pages call, listen, unlisten and emit, in the application's
 * plugin command table. Each one checks the event name first. listen and unlisten then pass the
 * calling page to the application's event registry, and emit hands the payload to the application.
 * listen answers with the page's own handler id, which the page later passes to unlisten as
 * eventId.
 */
#include "framework/event_service.h"

#include "framework/app.h"

namespace brevano::framework {
namespace {

void check_event_name(const std::string& command, const std::string& name) {
  if (!is_valid_event_name(name)) {
    // The message names both the argument and the command, so the page can tell which call was
    // rejected.
    throw CommandError("invalid args `event` for command `" + command +
                       "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
}

}  // namespace

void register_event_service(App& app) {
  auto& table = app.plugin_commands();
  // Event registration runs inline: a page that listens and then triggers an
  // event must find its listener in place.
  table.add(CommandSpec{"plugin:event|listen", RunsOn::MainThread,
                        {text_arg("event"), object_arg("target", "EventTarget", true), u32_arg("handler")},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          const auto& event = ctx.args.text("event");
                          check_event_name("listen", event);
                          // Dereferenced without a check because "handler" is declared without the
                          // optional flag that "target" carries.
                          auto handler = *ctx.args.optional_u32("handler");
                          // A caller with no page, which page.h allows in tests, is refused here
                          // instead of being registered with nowhere to deliver.
                          if (!ctx.caller.page) throw CommandError("the calling page cannot receive events");
                          ctx.app.events().listen(ctx.caller.page, ctx.caller.page_token, event, handler);
                          return handler;
                        }});
  table.add(CommandSpec{"plugin:event|unlisten", RunsOn::MainThread, {text_arg("event"), u32_arg("eventId")},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          const auto& event = ctx.args.text("event");
                          check_event_name("unlisten", event);
                          // Without a page, listen could never have registered anything, so
                          // unlisten just returns null.
                          if (ctx.caller.page) {
                            ctx.app.events().unlisten(ctx.caller.page, event, *ctx.args.optional_u32("eventId"));
                          }
                          return nullptr;
                        }});
  table.add(CommandSpec{"plugin:event|emit", RunsOn::MainThread,
                        {text_arg("event"), any_arg("payload")},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          const auto& event = ctx.args.text("event");
                          check_event_name("emit", event);
                          // The payload may be any JSON value and is passed unchanged to the
                          // application's emit.
                          ctx.app.emit(event, ctx.args.record("payload"));
                          return nullptr;
                        }});
}

}  // namespace brevano::framework
