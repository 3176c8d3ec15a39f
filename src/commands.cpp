/*
 * Builds the command table from a list of rows, each giving a name, the thread it runs on, its
 * arguments in order and a body, then registers every row with the app. A row with a null body
 * gets one that throws, saying the command is not available. The install functions in
 * copy_paste.cpp and data_migration.cpp later put real bodies on some rows by name through
 * set_body. route_command hands each call to framework::dispatch along with a spawner for the task
 * rows.
 */
#include "commands.h"

#include "prompt_window.h"
#include "tray.h"
#include "window_lifecycle.h"

namespace brevano {
namespace {

using framework::ArgSpec;
using framework::CommandContext;
using framework::CommandError;
using framework::CommandSpec;
using framework::RunsOn;
using json = nlohmann::ordered_json;

namespace a = framework;

// Arguments shared by the two language-model commands, in the order taken.
std::vector<ArgSpec> llm_args(bool with_channel) {
  // Both commands take these five required text arguments first, in this fixed order.
  std::vector<ArgSpec> args = {a::text_arg("apiKey"), a::text_arg("provider"), a::text_arg("model"),
                               a::text_arg("promptTemplate"), a::text_arg("text")};
  // Only stream_llm takes the onMessage channel, which shifts the trailing arguments by one:
  // routingSort is seventh for stream_llm but sixth for generate_llm.
  if (with_channel) args.push_back(a::channel_arg("onMessage"));
  for (auto extra : {a::text_arg("routingSort", true), a::text_arg("pinnedProvider", true),
                     a::number_arg("temperature", true), a::number_arg("topP", true), a::u32_arg("maxTokens", true),
                     a::bool_arg("useHosted", true)}) {
    // extra is a copy of a const initializer_list element, which cannot be moved from, so moving
    // the copy avoids a second copy.
    args.push_back(std::move(extra));
  }
  return args;
}

// A nullptr body here means install_app_commands gives the row its not-available placeholder.
std::vector<CommandSpec> command_rows() {
  const auto task = RunsOn::Task;
  const auto main = RunsOn::MainThread;
  return {
      {"update_tray_prompts", task,
       {a::list_arg("prompts", false,
                    [](const nlohmann::json& items) {
                      // Each item's conversion result is discarded, so the callback only runs
                      // prompt_menu_item_from_json over every item.
                      for (const auto& item : items) prompt_menu_item_from_json(item);
                    })},
       nullptr},
      {"set_i18n_language", task, {a::text_arg("language")}, nullptr},
      {"show_main_window", task, {},
       [](const CommandContext& ctx) -> json {
         // An error text from show_main_window becomes a CommandError, and success answers JSON
         // null.
         if (auto error = show_main_window(ctx.app)) throw CommandError(*error);
         return nullptr;
       }},
      {"write_frontend_log", main, {a::text_arg("category"), a::text_arg("message")}, nullptr},
      {"set_debug_mode", main, {a::bool_arg("enabled")}, nullptr},
      {"clear_debug_log", main, {}, nullptr},
      {"get_debug_log_path", main, {}, nullptr},
      {"get_debug_log_contents", main, {}, nullptr},
      {"get_system_debug_info", task, {}, nullptr},
      {"get_migration_status", main, {}, nullptr},
      {"check_migration_needed", task, {}, nullptr},
      {"perform_data_migration", task, {}, nullptr},
      {"skip_migration", task, {}, nullptr},
      {"stream_llm", task, llm_args(true), nullptr},
      {"generate_llm", task, llm_args(false), nullptr},
      {"cancel_llm", task, {a::text_arg("requestId")}, nullptr},
      {"open_prompt_window", task, {prompt_context_arg("context")}, nullptr},
      {"take_pending_prompt", main, {}, nullptr},
      {"restore_previous_focus", task, {}, nullptr},
      {"simulate_paste_command", task, {}, nullptr},
      {"show_minimal_indicator", task, {}, nullptr},
      {"hide_minimal_indicator", task, {}, nullptr},
      {"show_minimal_indicator_error", task, {}, nullptr},
      {"cancel_minimal_mode", task, {}, nullptr},
      {"restart_prompt_window", task, {}, nullptr},
      {"register_global_shortcut_command", task, {a::text_arg("shortcut")}, nullptr},
      {"register_global_clipboard_shortcut_command", task, {a::text_arg("shortcut")}, nullptr},
      {"unregister_global_shortcut_command", task, {}, nullptr},
      {"unregister_global_clipboard_shortcut_command", task, {}, nullptr},
      {"register_prompt_shortcut_command", task,
       {a::text_arg("promptId"), a::text_arg("shortcut"), a::bool_arg("useSelectedText"), a::bool_arg("minimalMode")},
       nullptr},
      {"unregister_prompt_shortcut_command", task, {a::text_arg("promptId")}, nullptr},
      {"refresh_all_shortcuts_command", task, {}, nullptr},
      {"check_for_updates", task, {a::text_arg("channelOverride", true), a::bool_arg("allowDowngrades", true)},
       nullptr},
      {"set_update_available", task, {a::text_arg("version", true)}, nullptr},
      {"get_available_update", main, {}, nullptr},
      {"submit_feedback", task, {a::object_arg("payload", "FeedbackPayload")}, nullptr},
  };
}

}  // namespace

void install_app_commands(framework::App& app) {
  for (auto& row : command_rows()) {
    if (!row.body) {
      // The feature behind this command is not in this build yet.
      row.body = [name = row.name](const CommandContext&) -> json {
        // For example, a call to stream_llm fails with "stream_llm is not available in this
        // version".
        throw CommandError(name + " is not available in this version");
      };
    }
    app.app_commands().add(std::move(row));
  }
}

bool route_command(framework::App& app, framework::Call& call) {
  // Task rows are handed to the app's runtime through spawn. The spawner captures app by
  // reference, so it must not outlive the app.
  return framework::dispatch(app.app_commands(), app, call,
                             [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); });
}

}  // namespace brevano
