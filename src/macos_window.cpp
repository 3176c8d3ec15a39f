#include "macos_window.h"

#include <gdk/gdkx.h>

#include <algorithm>

namespace brevano {
namespace {

// Placement constants of the indicator, in the order they are applied to a
// y-up pointer position: x + 15 - 16; y - 10 - 72 + 16.
constexpr int kIndicatorRight = 15;
constexpr int kIndicatorLeft = -16;
constexpr int kIndicatorDown = -10;
constexpr int kIndicatorHeight = -72;
constexpr int kIndicatorUp = 16;

// Rounds towards minus infinity (integer division rounds towards zero).
int floor_div(int value, int divisor) {
  int quotient = value / divisor;
  return (value % divisor != 0 && ((value < 0) != (divisor < 0))) ? quotient - 1 : quotient;
}

bool holds(const platform::Rect& frame, platform::Point point) {
  return frame.x <= point.x && point.x <= frame.x + frame.width && frame.y <= point.y &&
         point.y <= frame.y + frame.height;
}

// The window's size in device pixels, and the factor GTK's logical
// coordinates are scaled by.
struct DeviceSize {
  int width = 0;
  int height = 0;
  int scale = 1;
};

DeviceSize device_size(GtkWindow* window) {
  DeviceSize size;
  size.scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  gtk_window_get_size(window, &size.width, &size.height);
  size.width *= size.scale;
  size.height *= size.scale;
  return size;
}

void move_to(GtkWindow* window, platform::Point origin, int scale) {
  gtk_window_move(window, floor_div(origin.x, scale), floor_div(origin.y, scale));
}

// The hints both utility windows share. GTK keeps them across hide and show;
// setting them again is harmless and repairs a window manager that dropped
// them while the window was withdrawn.
void apply_panel_hints(GtkWindow* window) {
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
}

}  // namespace

void set_accessory_mode(framework::App&) {}

platform::Point indicator_origin(platform::Point pointer, int window_height) {
  const int x = (pointer.x + kIndicatorRight) + kIndicatorLeft;
  // The y-up bottom edge lies (-10 - 72 + 16) = -66 from the pointer; the top
  // edge is window_height above that. Turned to y-down, the top edge is at
  // pointer.y minus that distance.
  const int bottom_from_pointer = (kIndicatorDown + kIndicatorHeight) + kIndicatorUp;
  const int top_from_pointer = bottom_from_pointer + window_height;
  return {x, pointer.y - top_from_pointer};
}

std::optional<platform::Point> centred_origin(platform::Point pointer, const std::vector<platform::Monitor>& monitors,
                                              int window_width, int window_height) {
  for (const auto& monitor : monitors) {
    if (!holds(monitor.frame, pointer)) continue;
    const auto& area = monitor.work_area;
    // Centring is symmetric, so the y-up result turns into the same formula
    // over the y-down work area.
    return platform::Point{area.x + floor_div(area.width - window_width, 2),
                           area.y + floor_div(area.height - window_height, 2)};
  }
  return std::nullopt;
}

void set_window_functions(GtkWindow* window, GdkWMFunction functions) {
  if (GdkWindow* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr) {
    gdk_window_set_functions(gdk_window, functions);
  }
}

std::optional<std::string> apply_background_effect(GtkWindow* window) {
  if (!window) return std::string("the window does not exist");
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)));
  if (!rgba || gtk_widget_get_visual(GTK_WIDGET(window)) != rgba) {
    return std::string("no compositing manager runs; the window is opaque");
  }
  return std::nullopt;
}

std::optional<std::string> show_window_without_focus(GtkWindow* window) {
  if (!window) return std::string("the window does not exist");
  // Focus-on-map off stamps _NET_WM_USER_TIME 0 on the window, which tells
  // the window manager not to activate it when it maps.
  const gboolean focus_on_map = gtk_window_get_focus_on_map(window);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(GTK_WIDGET(window));
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_raise(gdk_window);
  gtk_window_set_focus_on_map(window, focus_on_map);
  return std::nullopt;
}

std::optional<std::string> position_window_near_cursor(GtkWindow* window, platform::Screens* screens) {
  if (!window) return std::string("the window does not exist");
  if (!screens) return std::string("the pointer position is not available");
  const auto pointer = screens->pointer();
  const auto size = device_size(window);
  move_to(window, indicator_origin(pointer, size.height), size.scale);
  return std::nullopt;
}

std::optional<std::string> configure_prompt_window_macos(GtkWindow* window, platform::Screens* screens) {
  if (!window) return std::string("the window does not exist");
  apply_panel_hints(window);
  if (!screens) return std::string("Failed to get screens");
  const auto monitors = screens->monitors();
  if (monitors.empty()) return std::nullopt;
  const auto pointer = screens->pointer();
  const auto size = device_size(window);
  if (auto origin = centred_origin(pointer, monitors, size.width, size.height)) move_to(window, *origin, size.scale);
  return std::nullopt;
}

std::optional<std::string> configure_minimal_indicator_macos(GtkWindow* window) {
  if (!window) return std::string("the window does not exist");
  apply_panel_hints(window);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  return std::nullopt;
}

std::optional<std::uint64_t> native_window_id(GtkWindow* window) {
  GdkWindow* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk_window));
}

platform::Platform* app_platform(framework::App& app) { return app.state().try_get<platform::Platform>(); }

platform::Screens* app_screens(framework::App& app) {
  auto* platform = app_platform(app);
  return platform ? platform->screens.get() : nullptr;
}

}  // namespace brevano
