/*
 * Builds the plugin command permission table from a JSON description and answers whether a window
 * may call a command. Each group grants its listed window labels the commands
 * "plugin:<module>|<command>", plus the default set when includeDefaultSet is true. globalScopes
 * become allow and deny URL lists. A check passes only for a page on our own scheme, with no
 * matching deny grant and a matching allow grant.
 */
#include "framework/bridge/acl.h"

#include <algorithm>
#include <stdexcept>

namespace brevano::framework {

namespace {

void add_grant(std::map<std::string, std::vector<Grant>>& map, const std::string& key,
               const std::vector<std::string>& windows) {
  // Each group appends its own grant, so a key may hold several grants, and any grant that names
  // the window is enough.
  map[key].push_back(Grant{windows});
}

void add_module_commands(std::map<std::string, std::vector<Grant>>& map, const nlohmann::json& modules,
                         const std::vector<std::string>& windows) {
  for (const auto& [module, commands] : modules.items()) {
    for (const auto& command : commands) {
      add_grant(map, "plugin:" + module + "|" + command.get<std::string>(), windows);
    }
  }
}

}  // namespace

PermissionTable permission_table_from_json(const nlohmann::json& description) {
  PermissionTable table;
  const auto& default_set = description.at("defaultSet");
  for (const auto& group : description.at("groups")) {
    auto windows = group.at("windows").get<std::vector<std::string>>();
    // Missing keys make at() throw, and a group that names no window is rejected outright.
    if (windows.empty()) throw std::runtime_error("permission group without windows");
    if (group.value("includeDefaultSet", false)) add_module_commands(table.allowed, default_set, windows);
    add_module_commands(table.allowed, group.at("commands"), windows);
  }
  if (description.contains("globalScopes")) {
    for (const auto& [plugin, scope] : description.at("globalScopes").items()) {
      Scope s;
      for (const auto& v : scope.value("allow", nlohmann::json::array())) s.allow.push_back(v);
      for (const auto& v : scope.value("deny", nlohmann::json::array())) s.deny.push_back(v);
      table.global_scopes[plugin] = std::move(s);
    }
  }
  return table;
}

bool is_own_page(std::string_view uri, std::string_view scheme) {
  std::string prefix = std::string(scheme) + "://localhost/";
  if (uri.substr(0, prefix.size()) == prefix) return true;
  return uri == std::string(scheme) + "://localhost";
}

std::string not_allowed_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::optional<std::string> check_plugin_permission(const PermissionTable& table, std::string_view key,
                                                   std::string_view window_label, std::string_view uri,
                                                   std::string_view scheme) {
  const std::string k(key);
  auto matches = [&](const std::vector<Grant>& grants) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
      return std::find(g.windows.begin(), g.windows.end(), window_label) != g.windows.end();
    });
  };
  // Every grant is for local pages only; a foreign page gets nothing.
  if (!is_own_page(uri, scheme)) return not_allowed_text(key);
  if (auto it = table.denied.find(k); it != table.denied.end() && matches(it->second)) return not_allowed_text(key);
  auto it = table.allowed.find(k);
  // A key with no allow grant is refused, so the default is denial.
  if (it == table.allowed.end() || !matches(it->second)) return not_allowed_text(key);
  return std::nullopt;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // '*' matches any run, the empty one included, and every other character matches literally. On a
  // mismatch the last star absorbs one more character, e.g. "a*c" against "abbc" retries at each
  // "b" until the "c" matches.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match nothing, so "abc*" matches "abc".
  return p == pattern.size();
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  auto hit = [&](const std::vector<nlohmann::json>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const nlohmann::json& e) {
      // Entries that are not objects with a string "url" never match. An empty allow list admits
      // nothing, and a deny match overrides an allow match.
      return e.is_object() && e.contains("url") && e["url"].is_string() &&
             wildcard_match(e["url"].get_ref<const std::string&>(), url);
    });
  };
  return hit(scope.allow) && !hit(scope.deny);
}

}  // namespace brevano::framework
