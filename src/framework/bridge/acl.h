// The permission table for framework service commands ("plugin:<module>|<cmd>").
//
// Grants are per window label and only for pages of our own scheme. The
// application's own commands are outside the table, but every call, own or
// plugin, must still come from a page of our scheme.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevano::framework {

struct Grant {
  std::vector<std::string> windows;  // exact labels
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, Scope> global_scopes;  // by plugin name
};

// Builds the table from its JSON description (a default set of module
// commands and grant groups of windows with extra commands).
PermissionTable permission_table_from_json(const nlohmann::json& description);

// True for a URI of our own scheme served from its host ("brevano://localhost/…").
bool is_own_page(std::string_view uri, std::string_view scheme);

// nullopt when allowed; otherwise the refusal text the page receives.
std::optional<std::string> check_plugin_permission(const PermissionTable& table, std::string_view key,
                                                   std::string_view window_label, std::string_view uri,
                                                   std::string_view scheme);

std::string not_allowed_text(std::string_view key);

// "*" matches any run of characters, "/" included.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The URL opener's scope check: allowed when an allow entry's "url" pattern
// matches and no deny entry does.
bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace brevano::framework
