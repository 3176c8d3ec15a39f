// The application configuration compiled into the executable: identity, the
// main window, the page security policy, service settings and the permission
// table. Built once at start-up and read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "framework/bridge/acl.h"

namespace brevano::framework {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool visible = true;
  bool create = true;
  bool resizable = true;
  bool maximizable = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string earlier_identifier;
  std::string scheme;  // the custom URI scheme that serves the pages
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<std::string> updater_endpoints;
  std::vector<std::string> sql_preload;
  std::vector<std::string> autostart_args;
  PermissionTable permissions;
};

// Reads the embedded configuration files. Throws when one is missing or malformed.
AppConfig application_context();

}  // namespace brevano::framework
