/*
 * Gathers the OS facts for pages: architecture from uname, version from os-release or the kernel,
 * and a locale tag from the environment, combined by os_info into one JSON object. Each plugin:os
 * command recomputes that whole object and returns its one field.
 */
#include "framework/os_info.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include "framework/app.h"
#include "framework/bridge/page.h"

namespace brevano::framework {
namespace {

std::string os_release_value(const std::string& key) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      // Only lines starting with "KEY=" match, and the first file holding the key wins, e.g.
      // VERSION_ID="22.04" gives 22.04 once the matching quotes are stripped.
      if (line.rfind(key + "=", 0) != 0) continue;
      auto value = line.substr(key.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

std::string locale_tag() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string tag(value);
    // Encoding and modifier are cut: "de_DE.UTF-8" becomes "de_DE" and then "de-DE"; "C.UTF-8"
    // becomes "C" and so "en-US".
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX") return "en-US";
    for (auto& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return "en-US";
}

}  // namespace

std::string os_arch() {
  struct utsname names {};
  if (uname(&names) != 0) return "unknown";
  std::string machine = names.machine;
  // 64-bit ARM is reported as "aarch64" whichever of the two names uname gives.
  if (machine == "arm64") return "aarch64";
  return machine;
}

std::string os_version() {
  auto version = os_release_value("VERSION_ID");
  if (!version.empty()) return version;
  struct utsname names {};
  return uname(&names) == 0 ? names.release : "unknown";
}

nlohmann::ordered_json os_info() {
  return {{"os_type", "linux"},       {"platform", "linux"}, {"arch", os_arch()},      {"family", "unix"},
          {"version", os_version()}, {"locale", locale_tag()}, {"exe_extension", ""}};
}

std::string os_info_json_text() { return to_json_text(os_info()); }

void register_os_service(App& app) {
  for (const char* key : {"os_type", "platform", "arch", "family", "version", "locale", "exe_extension"}) {
    app.plugin_commands().add(CommandSpec{std::string("plugin:os|") + key, RunsOn::Task, {},
                                          [field = std::string(key)](const CommandContext&) -> nlohmann::ordered_json {
                                            return os_info()[field];
                                          }});
  }
}

}  // namespace brevano::framework
