/*
 * Keeps GTK's dark-theme preference in step with the desktop's colour-scheme setting. follow
 * checks that the schema and key exist before creating a GSettings, then builds the follower and
 * applies the current value once. The signal handler connected in the constructor re-applies the
 * value on each change. follow_desktop_color_scheme points the apply step at the default
 * GtkSettings and gives the follower to the application state to keep, which keeps the signal
 * connected.
 */
#include "framework/color_scheme.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "framework/app.h"

namespace brevano::framework {

// Any other value counts as light, including the empty text used when no value could be read.
bool prefers_dark(std::string_view color_scheme) { return color_scheme == "prefer-dark"; }

std::unique_ptr<DesktopColorScheme> DesktopColorScheme::follow(GSettingsSchemaSource* source, GSettingsBackend* backend,
                                                               Apply apply) {
  if (!source) return nullptr;
  // g_settings_new would abort the process on a missing schema, and reading a
  // missing key aborts too; both are checked first.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (!schema) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, kColorSchemeKey);
  // Without the key no GSettings is created. The schema reference is dropped in either case before
  // returning.
  GSettings* settings = has_key ? g_settings_new_full(schema, backend, nullptr) : nullptr;
  g_settings_schema_unref(schema);
  if (!settings) return nullptr;
  std::unique_ptr<DesktopColorScheme> follower(
      new DesktopColorScheme(GObjectPtr<GSettings>::adopt(settings), std::move(apply)));
  follower->read_and_apply();
  return follower;
}

DesktopColorScheme::DesktopColorScheme(GObjectPtr<GSettings> settings, Apply apply)
    : settings_(std::move(settings)), apply_(std::move(apply)) {
  // Connected before the first read: GSettings reports changes only of keys
  // read while someone listens.
  const std::string signal = std::string("changed::") + kColorSchemeKey;
  changed_ = SignalConnection(settings_.get(),
                              g_signal_connect(settings_.get(), signal.c_str(), G_CALLBACK(on_changed), this));
}

void DesktopColorScheme::read_and_apply() {
  GCharPtr value(g_settings_get_string(settings_.get(), kColorSchemeKey));
  // A null string from GSettings is read as the empty value, which means light.
  apply_(prefers_dark(value ? value.get() : ""));
}

// Any exception from the apply callback is reported on standard error instead of crossing the C
// signal boundary.
void DesktopColorScheme::on_changed(GSettings*, const char*, gpointer self) noexcept {
  try {
    static_cast<DesktopColorScheme*>(self)->read_and_apply();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to follow the desktop colour scheme: %s\n", e.what());
  }
}

void follow_desktop_color_scheme(App& app) {
  GtkSettings* gtk_settings = gtk_settings_get_default();
  if (!gtk_settings) {
    std::fprintf(stderr, "No GTK settings (no display); the pages keep the light scheme\n");
    return;
  }
  auto follower = DesktopColorScheme::follow(
      g_settings_schema_source_get_default(), nullptr, [gtk = GObjectPtr<GtkSettings>::ref(gtk_settings)](bool dark) {
        g_object_set(gtk.get(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
      });
  if (!follower) {
    std::printf("No desktop colour-scheme setting; GTK's own dark preference stays\n");
    return;
  }
  app.state().manage(std::shared_ptr<DesktopColorScheme>(std::move(follower)));
}

}  // namespace brevano::framework
