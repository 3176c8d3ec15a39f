// The desktop's light or dark preference, passed on to the web views.
//
// WebKitGTK answers `prefers-color-scheme` from GTK's
// "gtk-application-prefer-dark-theme", which GTK 3 does not take from the
// desktop by itself. GNOME and the desktops that share its settings keep the
// preference in the key "color-scheme" of the schema
// "org.gnome.desktop.interface"; where that schema (or the key, older than
// GNOME 42) is not installed there is nothing to follow, and GTK keeps its
// own setting.
//
// Main thread only: GSettings reports changes on the main context that was
// current when it was created.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string_view>

#include "framework/handles.h"

namespace brevano::framework {

class App;

inline constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
inline constexpr const char* kColorSchemeKey = "color-scheme";

// True only for "prefer-dark"; "default" and "prefer-light" mean light.
bool prefers_dark(std::string_view color_scheme);

// Follows the preference for as long as it lives.
class DesktopColorScheme {
 public:
  using Apply = std::function<void(bool prefer_dark)>;

  // Calls `apply` with the current preference, then on every change of it.
  // Null when `source` is null or lacks the schema or its key. A null
  // `backend` means the desktop's own settings.
  static std::unique_ptr<DesktopColorScheme> follow(GSettingsSchemaSource* source, GSettingsBackend* backend,
                                                    Apply apply);

  DesktopColorScheme(const DesktopColorScheme&) = delete;
  DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

 private:
  DesktopColorScheme(GObjectPtr<GSettings> settings, Apply apply);
  void read_and_apply();
  static void on_changed(GSettings* settings, const char* key, gpointer self) noexcept;

  GObjectPtr<GSettings> settings_;
  Apply apply_;
  // Declared last: disconnected before the settings and `apply_` go.
  SignalConnection changed_;
};

// Set-up: keeps GTK's "gtk-application-prefer-dark-theme" on the desktop's
// preference for the life of the application. Needs GTK initialised. Never
// fails: without a display or the schema it only says so on standard error.
void follow_desktop_color_scheme(App& app);

}  // namespace brevano::framework
