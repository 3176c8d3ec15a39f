/*
 * Wraps a GtkApplication registered on the session bus to tell whether this process is the first
 * of its session. Later launches reach the first process as "command-line" signals, and their
 * arguments and working directory go to the stored callback. The signal is connected with a
 * pointer to the member callback, so the object must stay at its address while the application
 * runs; copying is deleted and no move is declared. When registration fails, primary_ keeps its
 * default of true and the process runs alone.
 */
#include "framework/single_instance.h"

#include <cstdio>

namespace brevano::framework {
namespace {

// GLib uses the handler's return value as the remote launch's exit status, so 0 is returned on
// every path.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer user_data) noexcept {
  // The first process's own command line arrives here too; only remote ones
  // are second launches.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  auto* callback = static_cast<SecondInstanceCallback*>(user_data);
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The strings are copied into the vector before g_strfreev frees the array.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  try {
    // The handler is noexcept and is called from C, so an exception from the callback is caught
    // and printed here.
    if (*callback) (*callback)(std::move(args), cwd ? cwd : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "second-launch handling failed: %s\n", e.what());
  }
  return 0;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& app_id, SecondInstanceCallback on_second_instance)
    : on_second_instance_(std::move(on_second_instance)) {
  // With G_APPLICATION_HANDLES_COMMAND_LINE, a remote launch forwards its argv to the primary as a
  // command-line signal instead of activating it.
  app_ = GObjectPtr<GtkApplication>::adopt(gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), &on_second_instance_);
  GError* raw_error = nullptr;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    std::fprintf(stderr, "Single-instance check unavailable: %s\n", error ? error->message : "unknown error");
    return;
  }
  // Registration that succeeds as remote means another process already owns the name.
  primary_ = !g_application_get_is_remote(G_APPLICATION(app_.get()));
}

int SingleInstance::hand_over(int argc, char** argv) { return g_application_run(G_APPLICATION(app_.get()), argc, argv); }

int SingleInstance::run(int argc, char** argv) {
  // A tray application lives without visible windows.
  g_application_hold(G_APPLICATION(app_.get()));
  // This blocks in the main loop; the hold above keeps it from returning while no windows exist.
  return g_application_run(G_APPLICATION(app_.get()), argc, argv);
}

void SingleInstance::release_name() {
  GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
  const char* name = g_application_get_application_id(G_APPLICATION(app_.get()));
  if (!connection || !name) return;
  // The bus daemon is asked directly to drop the name. The wait is bounded at 2000 ms, and the
  // reply is only freed.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace brevano::framework
