#include "lib.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <glib-unix.h>

#include "commands.h"
#include "data_migration.h"
#include "debug_logger.h"
#include "framework/app_service.h"
#include "framework/autostart.h"
#include "framework/clipboard.h"
#include "framework/color_scheme.h"
#include "framework/event_service.h"
#include "framework/global_shortcut.h"
#include "framework/keyring.h"
#include "framework/main_thread.h"
#include "framework/opener.h"
#include "framework/os_info.h"
#include "framework/permissions_service.h"
#include "framework/process_service.h"
#include "framework/single_instance.h"
#include "framework/sql.h"
#include "framework/sqlite.h"
#include "framework/store.h"
#include "framework/window_service.h"
#include "framework/windows.h"
#include "i18n.h"
#include "llm/commands.h"
#include "copy_paste.h"
#include "focus.h"
#include "platform/platform.h"
#include "macos_window.h"
#include "migrations.h"
#include "minimal_indicator.h"
#include "platform/x11_init.h"
#include "prompt_window.h"
#include "schema.h"
#include "shortcuts.h"
#include "tray.h"
#include "window_lifecycle.h"

namespace brevano {
namespace {

using framework::App;
using Clock = std::chrono::steady_clock;

Clock::time_point process_start;

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::string_view(value) != "0";
}

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

// The configuration is built on a thread of its own with a large stack, and
// start-up waits for it.
framework::AppConfig build_context_on_own_thread() {
  struct Job {
    framework::AppConfig config;
    std::string error;
    bool ok = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  int status = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->config = framework::application_context();
          j->ok = true;
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (status != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
  pthread_join(thread, nullptr);
  if (!job.ok) fail_start("the generated application context failed during its creation: " + job.error);
  return std::move(job.config);
}

framework::WindowOptions main_window_options(const framework::WindowConfig& config) {
  framework::WindowOptions options;
  options.label = config.label;
  options.page = config.url;
  options.title = config.title;
  options.width = config.width;
  options.height = config.height;
  options.min_width = config.min_width;
  options.min_height = config.min_height;
  options.center = config.center;
  options.resizable = config.resizable;
  return options;
}

// When the loop is ready: the configured windows (hidden), then the set-up hook.
void on_loop_ready(App& app) {
  try {
    app.set_windows(std::make_unique<framework::Windows>(app));
    install_window_event_hooks(app);
    for (const auto& window : app.config().windows) {
      if (window.create) app.windows()->create(main_window_options(window));
    }
  } catch (const std::exception& e) {
    fail_start(std::string("Failed to setup app: ") + e.what());
  }
  if (auto error = setup_app(app)) fail_start("Failed to setup app: " + *error);
  if (env_flag("BREVANO_STARTUP_TIMING")) {
    auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - process_start).count();
    std::fprintf(stderr, "startup: setup finished after %.1f ms\n", elapsed);
  }
}

}  // namespace

bool launched_at_login(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--autostart") return true;
  }
  return false;
}

std::optional<std::string> setup_app(App& app) {
  // 1-2. Shared state, before anything that reads it can run.
  app.state().manage(std::make_shared<AppState>());
  app.state().manage(std::make_shared<UpdateState>());
  // The X11 layer every capture, shortcut and window placement goes through.
  try {
    app.state().manage(std::shared_ptr<platform::Platform>(platform::make_x11_platform()));
  } catch (const std::exception& e) {
    return std::string("the X11 platform layer could not start: ") + e.what();
  }
  // The pages' light or dark follows the desktop (GSettings: main thread).
  framework::run_on_main_wait([&app] { framework::follow_desktop_color_scheme(app); });
  init_debug_logger(app);
  // 4. Interface language (the tray labels depend on it).
  initialize_i18n_language(app);
  // 5. Legacy prompt-list import: failures are only reported.
  if (auto error = run_migrations(app)) std::fprintf(stderr, "Migration error (non-fatal): %s\n", error->c_str());
  // 6. Global, clipboard and prompt shortcuts, then ShortcutState.
  register_shortcuts_at_setup(app);
  // 7. Accessory mode.
  set_accessory_mode(app);
  // 8-9. Prompt menu list and tray: fatal when the tray cannot be built.
  try {
    create_tray(app, load_prompt_menu_items(app));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  set_language_change_hook(app, [](App& changed) { return update_tray_menu_labels(changed); });
  // 10. Prompt window, hidden: fatal when it cannot be created.
  try {
    create_prompt_window(app, "prompt.html");
    std::printf("Prompt window created successfully (hidden)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to create prompt window: %s\n", e.what());
    return std::string(e.what());
  }
  // 11. Minimal indicator, hidden: reported only.
  try {
    create_minimal_indicator(app);
    std::printf("Minimal indicator window created successfully (hidden)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to create minimal indicator window: %s\n", e.what());
  }
  // 12. Background update checker.       (arrives with the update module)
  // 13. Show and focus the main window unless launched at login.
  if (!launched_at_login(app.process_args())) {
    framework::window_request(app, "main", framework::WindowRequest::Show);
    framework::window_request(app, "main", framework::WindowRequest::SetFocus);
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  process_start = Clock::now();
  platform::init_x11_threads();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);

  // 1. Early data migration, before anything else exists.
  if (run_early_migration()) std::printf("Early migration completed, app will use migrated data\n");

  // 5. The configuration, on its own thread.
  auto config = build_context_on_own_thread();
  const std::string app_id = config.identifier;
  auto app = std::make_unique<App>(std::move(config), args);

  // 4. Hooks: command router, window events (the set-up hook runs in on_loop_ready).
  app->set_command_handler(route_command);
  install_app_commands(*app);
  llm::install_llm_commands(*app);
  install_prompt_window_commands(*app);
  install_focus_commands(*app);
  install_copy_paste_commands(*app);
  install_shortcut_commands(*app);
  install_debug_commands(*app);
  install_tray_commands(*app);
  install_i18n_commands(*app);
  install_migration_commands(*app);

  // 6. Build: the services in their registration order. The single-instance
  // check comes first, so a second process hands over before anything opens
  // the database.
  framework::SingleInstance instance(app_id, [&app = *app](std::vector<std::string> second_args, std::string cwd) {
    on_second_instance(app, second_args, cwd);
  });
  if (!instance.is_primary()) return instance.hand_over(argc, argv);
  try {
    framework::register_sql_service(*app, schema_migrations());
    ensure_statistics_index(framework::database_path(*app));
    framework::register_process_service(*app, [&instance] { instance.release_name(); });
    //  4. Updater service.                           (arrives with updates)
    framework::register_autostart_service(*app);
    framework::register_os_service(*app);
    framework::register_global_shortcut_service(*app);
    framework::register_store_service(*app);
    framework::register_opener_service(*app);
    framework::register_keyring_service(*app);
    framework::register_clipboard_service(*app);
    framework::register_permissions_service(*app);
    framework::register_event_service(*app);
    framework::register_window_service(*app);
    framework::register_app_service(*app);
  } catch (const std::exception& e) {
    fail_start(std::string("error while building the application: ") + e.what());
  }

  // 7. The event loop; windows and set-up once it is ready.
  framework::start_main_thread_queue();
  App& app_ref = *app;
  framework::run_on_main([&app_ref] { on_loop_ready(app_ref); });
  app->set_quit_handler([application = instance.application()] { g_application_quit(G_APPLICATION(application)); });
  // A session ending sends SIGTERM: leave through the normal path so pending
  // writes are finished by the exit hooks.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer application) -> gboolean {
          g_application_quit(G_APPLICATION(application));
          return G_SOURCE_REMOVE;
        },
        instance.application());
  }
  int status = instance.run(argc, argv);
  framework::stop_main_thread_queue();
  app->run_exit_hooks();
  std::fflush(nullptr);
  // Workers may still hold references; leave without tearing the app down.
  std::_Exit(status);
}

}  // namespace brevano
