/*
 * Builds the AppConfig from configuration texts compiled into the executable. "app.json" supplies
 * identity, windows, the page policy and service settings, and "permissions.json" supplies the
 * permission table. Keys read with at() are required: parsing throws when one is absent or has the
 * wrong type. Keys read with value() fall back to the given default.
 */
#include "framework/config.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "framework/embedded.h"

namespace brevano::framework {
namespace {

nlohmann::json embedded_json(std::string_view name) {
  auto text = generated::config_file(name);
  // Both a missing file and malformed JSON surface as exceptions; nlohmann's parse throws on
  // malformed text.
  if (!text) throw std::runtime_error("embedded configuration file " + std::string(name) + " is missing");
  return nlohmann::json::parse(*text);
}

WindowConfig window_from_json(const nlohmann::json& j) {
  WindowConfig w;
  w.label = j.at("label").get<std::string>();
  w.url = j.at("url").get<std::string>();
  w.title = j.value("title", std::string());
  // Using the struct's own initial values as defaults leaves a window without a size at 800 by
  // 600.
  w.width = j.value("width", w.width);
  w.height = j.value("height", w.height);
  w.min_width = j.value("minWidth", 0);
  w.min_height = j.value("minHeight", 0);
  w.center = j.value("center", false);
  w.visible = j.value("visible", true);
  w.create = j.value("create", true);
  w.resizable = j.value("resizable", true);
  w.maximizable = j.value("maximizable", true);
  return w;
}

}  // namespace

AppConfig application_context() {
  const auto app = embedded_json("app.json");
  AppConfig config;
  config.product_name = app.at("productName").get<std::string>();
  config.version = app.at("version").get<std::string>();
  config.identifier = app.at("identifier").get<std::string>();
  config.earlier_identifier = app.value("earlierIdentifier", std::string());
  config.scheme = app.at("scheme").get<std::string>();
  // Each entry of "windows" must have "label" and "url". The array's order is kept.
  for (const auto& w : app.at("windows")) config.windows.push_back(window_from_json(w));
  config.content_security_policy = app.at("security").at("csp").get<std::string>();
  const auto& plugins = app.at("plugins");
  config.updater_endpoints = plugins.at("updater").at("endpoints").get<std::vector<std::string>>();
  config.sql_preload = plugins.at("sql").at("preload").get<std::vector<std::string>>();
  config.autostart_args = plugins.at("autostart").at("args").get<std::vector<std::string>>();
  // The permission table comes from a second embedded file, so either file being missing makes the
  // whole load throw.
  config.permissions = permission_table_from_json(embedded_json("permissions.json"));
  return config;
}

}  // namespace brevano::framework
