/*
 * Builds an XDG autostart desktop entry and manages its file for the enable, disable and
 * is_enabled task commands. The Exec line holds the running executable, read from /proc/self/exe,
 * and the configured arguments, each quoted separately by the desktop-entry rules. The entry lives
 * at <config home>/autostart/<identifier>.desktop, and "enabled" means only that this file exists.
 */
#include "framework/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "framework/app.h"

namespace brevano::framework {

std::string desktop_exec_argument(std::string_view argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  bool needs_quotes = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';  // field codes start with "%"
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // The Exec value is a desktop-entry string: its own escapes apply on top.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const std::string& name, const std::string& executable,
                                 const std::vector<std::string>& args) {
  std::string exec = desktop_exec_argument(executable);
  for (const auto& arg : args) exec += " " + desktop_exec_argument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + name + "\n"
         "Comment=" + name + " starts at login\n"
         "Exec=" + exec + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

std::filesystem::path autostart_entry_path(const App& app) {
  return user_config_home() / "autostart" / (app.config().identifier + ".desktop");
}

namespace {

std::string current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The path is resolved on each enable call, so the entry names the binary that is running at
  // that moment.
  if (error) throw CommandError("failed to resolve the executable: " + error.message());
  return path.string();
}

void write_entry(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) throw CommandError("failed to create " + path.parent_path().string() + ": " + error.message());
  // Writing to the path plus ".tmp" and renaming over the target means a reader sees either the
  // old entry or the whole new one. The block closes the stream before the rename.
  auto temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw CommandError("failed to write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is read before remove, which could overwrite it.
    auto reason = std::string(std::strerror(errno));
    std::remove(temporary.c_str());
    throw CommandError("failed to write " + path.string() + ": " + reason);
  }
}

}  // namespace

void register_autostart_service(App& app) {
  auto& table = app.plugin_commands();
  table.add(CommandSpec{"plugin:autostart|is_enabled", RunsOn::Task, {},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          return std::filesystem::exists(autostart_entry_path(ctx.app));
                        }});
  table.add(CommandSpec{"plugin:autostart|enable", RunsOn::Task, {},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          const auto& config = ctx.app.config();
                          write_entry(autostart_entry_path(ctx.app),
                                      autostart_entry_text(config.product_name, current_executable(),
                                                           config.autostart_args));
                          return nullptr;
                        }});
  table.add(CommandSpec{"plugin:autostart|disable", RunsOn::Task, {},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          std::error_code error;
                          // std::filesystem::remove reports no error for a missing file, so
                          // disabling an entry that is already gone succeeds.
                          std::filesystem::remove(autostart_entry_path(ctx.app), error);
                          if (error) throw CommandError("failed to remove the autostart entry: " + error.message());
                          return nullptr;
                        }});
}

}  // namespace brevano::framework
