/*
 * Registers the "plugin:window|" page commands. Each one finds the window of the page that sent it
 * and runs one GTK call on it. Almost all of them are queued as tasks, and with_window moves the
 * actual GTK work onto the main thread and waits for the result. If the window cannot be found,
 * the command throws "window not found". Sizes go in as logical pixels, and inner_size reports
 * them back in physical pixels through the scale factor.
 */
#include "framework/window_service.h"

#include "framework/app.h"
#include "framework/main_thread.h"
#include "framework/windows.h"

namespace brevano::framework {
namespace {

// Runs `job` with the caller's window on the main thread.
template <typename Job>
nlohmann::ordered_json with_window(const CommandContext& ctx, Job job) {
  // The main-thread job captures ctx and job by reference; run_on_main_wait waits for it and
  // returns its value or its exception.
  return run_on_main_wait([&]() -> nlohmann::ordered_json {
    auto* windows = ctx.app.windows();
    // When there is no window registry, the lookup also ends in "window not found".
    auto* handle = windows ? windows->find(ctx.caller.window_label) : nullptr;
    if (!handle) throw CommandError("window not found");
    return job(*handle);
  });
}

void add(App& app, const char* name, RunsOn runs_on, std::vector<ArgSpec> args, CommandBody body) {
  // Every name gets the "plugin:window|" prefix, so callers pass only the short name.
  app.plugin_commands().add(CommandSpec{std::string("plugin:window|") + name, runs_on, std::move(args), std::move(body)});
}

// {"Logical": {width, height}} or {"Physical": {width, height}}
std::pair<int, int> logical_size(const nlohmann::json& value, double scale) {
  auto read = [](const nlohmann::json& size) {
    // Both fields must be JSON numbers; any other shape, including a missing field, gets the same
    // argument error.
    if (!size.is_object() || !size.contains("width") || !size.contains("height") || !size["width"].is_number() ||
        !size["height"].is_number()) {
      throw CommandError("invalid args `value` for command `set_size`: expected {width, height}");
    }
    return std::pair<double, double>(size["width"].get<double>(), size["height"].get<double>());
  };
  // Logical is checked first, so it wins when both keys are present. Values are rounded to the
  // nearest pixel, so 799.6 becomes 800.
  if (value.contains("Logical")) {
    auto [w, h] = read(value["Logical"]);
    return {static_cast<int>(w + 0.5), static_cast<int>(h + 0.5)};
  }
  if (value.contains("Physical")) {
    auto [w, h] = read(value["Physical"]);
    // A physical size is divided by the scale factor. For example, 1600x1200 at scale 2 becomes
    // 800x600.
    return {static_cast<int>(w / scale + 0.5), static_cast<int>(h / scale + 0.5)};
  }
  throw CommandError("invalid args `value` for command `set_size`: expected Logical or Physical size");
}

}  // namespace

void register_window_service(App& app) {
  add(app, "hide", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      gtk_widget_hide(GTK_WIDGET(w.window));
      return nullptr;
    });
  });
  // A close request follows the same rule as the window manager's close button.
  add(app, "close", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      gtk_window_close(w.window);
      return nullptr;
    });
  });
  add(app, "set_size", RunsOn::Task, {object_arg("value", "Size")}, [](const CommandContext& ctx) {
    return with_window(ctx, [&](WindowHandle& w) -> nlohmann::ordered_json {
      auto [width, height] = logical_size(ctx.args.record("value"), gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
      // Negative and tiny inputs end up here. For example, -0.4 + 0.5 truncates to 0 and is
      // refused.
      if (width < 1 || height < 1) throw CommandError("the window size must be positive");
      gtk_window_resize(w.window, width, height);
      return nullptr;
    });
  });
  // Runs inline so the drag starts while the pointer button is still down.
  add(app, "start_dragging", RunsOn::MainThread, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gint x = 0, y = 0;
      // The pointer position is read in screen coordinates, which gtk_window_begin_move_drag
      // expects, and the drag uses button 1.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
      return nullptr;
    });
  });
  add(app, "internal_toggle_maximize", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      // A window that cannot be resized is left as it is, and the command still returns null.
      if (!gtk_window_get_resizable(w.window)) return nullptr;
      if (gtk_window_is_maximized(w.window)) {
        gtk_window_unmaximize(w.window);
      } else {
        gtk_window_maximize(w.window);
      }
      return nullptr;
    });
  });
  add(app, "is_visible", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      // gboolean is converted to bool so the page receives true or false rather than 1 or 0.
      return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window)));
    });
  });
  add(app, "is_focused", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      return static_cast<bool>(gtk_window_is_active(w.window));
    });
  });
  add(app, "is_maximized", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      return static_cast<bool>(gtk_window_is_maximized(w.window));
    });
  });
  add(app, "scale_factor", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      return gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    });
  });
  add(app, "inner_size", RunsOn::Task, {}, [](const CommandContext& ctx) {
    return with_window(ctx, [](WindowHandle& w) -> nlohmann::ordered_json {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      int width = 0, height = 0;
      gtk_window_get_size(w.window, &width, &height);
      // gtk_window_get_size gives logical pixels, so each side is multiplied by the scale factor.
      // For example, 800x600 at scale 2 reports 1600x1200.
      return nlohmann::ordered_json{{"width", width * scale}, {"height", height * scale}};
    });
  });
}

}  // namespace brevano::framework
