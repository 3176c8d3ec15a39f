// The tray icon and its menu: show the main window, run a prompt, contact
// support, install an update, quit. The icon is created once at set-up;
// afterwards only its menu is replaced.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace brevano {

struct PromptMenuItem {
  std::string id;
  std::string name;
  bool use_selected_text = true;
  bool minimal_mode = false;
};

// Reads one item as a page sends it: an object with snake_case keys, or the
// positional form [id, name, use_selected_text?, minimal_mode?]. Throws
// std::runtime_error naming the field.
PromptMenuItem prompt_menu_item_from_json(const nlohmann::json& value);
nlohmann::ordered_json to_json(const PromptMenuItem& item);

// The shared prompt menu list, in menu order.
struct PromptMenuList {
  std::mutex mutex;
  std::vector<PromptMenuItem> items;
};

// One entry of a menu as built, before any toolkit sees it.
struct TrayMenuEntry {
  enum class Kind { Item, Separator, Submenu } kind = Kind::Item;
  std::string id;  // empty for separators and the submenu
  std::string label;
  bool enabled = true;
  std::vector<TrayMenuEntry> children;  // submenu entries
};

// The menu layout for a prompt list and an optional update version, with
// labels in the current interface language.
std::vector<TrayMenuEntry> build_tray_menu(const std::vector<PromptMenuItem>& prompts,
                                           const std::optional<std::string>& version);

// Prompt entries from brevano.db in menu order; empty (with a message on
// standard error) on any problem, and empty without a message when the
// database does not exist yet.
std::vector<PromptMenuItem> load_prompt_menu_items(framework::App& app);

// Set-up: creates the shared list and the tray icon with its first menu.
// Main thread. Throws with the reason (a fatal set-up failure).
void create_tray(framework::App& app, std::vector<PromptMenuItem> prompts);

// Replaces the list and rebuilds the menu; returns the error text, if any.
std::optional<std::string> update_tray_prompts(framework::App& app, std::vector<PromptMenuItem> prompts);
// Replaces the update version and rebuilds the menu from the stored list.
std::optional<std::string> update_tray_menu(framework::App& app, std::optional<std::string> version);

// Rebuilds the menu from the stored list and version, so its labels follow
// the current interface language.
std::optional<std::string> update_tray_menu_labels(framework::App& app);

// Acts on a chosen menu entry (main thread).
void handle_tray_menu_event(framework::App& app, const std::string& id);

// The command body of update_tray_prompts and the argument reader of its list.
void install_tray_commands(framework::App& app);

}  // namespace brevano
