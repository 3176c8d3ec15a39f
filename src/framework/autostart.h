// Launch at login through an XDG autostart entry that starts the program
// with the configured arguments ("--autostart").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::framework {
class App;

// One argument of an Exec line, quoted and escaped by the desktop-entry rules
// (reserved characters, "%" doubling, and the string-value escapes).
std::string desktop_exec_argument(std::string_view argument);
std::string autostart_entry_text(const std::string& name, const std::string& executable,
                                 const std::vector<std::string>& args);
std::filesystem::path autostart_entry_path(const App& app);

void register_autostart_service(App& app);
}  // namespace brevano::framework
