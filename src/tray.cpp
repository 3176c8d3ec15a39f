/*
 * Creates the tray indicator and its menu, keeps the menu in step with the prompt list and the
 * update version, and routes menu choices to window requests, quitting or the open_prompt_window
 * command. create_tray manages the prompt list as PromptMenuList, checks that the tray image
 * decodes, creates the indicator and sets its first menu. update_tray_prompts and update_tray_menu
 * later replace the list or the version and rebuild the menu on the main thread. build_tray_menu
 * yields a plain TrayMenuEntry layout, which set_menu renders into GTK widgets whose activations
 * reach handle_tray_menu_event with the entry's id. Prompt items come from the prompts table or
 * from the update_tray_prompts command's JSON.
 */
#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "framework/handles.h"
#include "framework/main_thread.h"
#include "framework/sqlite.h"
#include "framework/windows.h"
#include "i18n.h"
#include "lib.h"
#include "window_lifecycle.h"

namespace brevano {
namespace {

using framework::App;

// The icon and its current menu. Main thread only.
struct TrayIcon {
  AppIndicator* indicator = nullptr;  // lives as long as the process
  // The menu currently handed to the indicator; set_menu destroys it once a replacement is set.
  GtkWidget* menu = nullptr;
};

// Throws with the field name appended, so a bad element names the flag it failed on.
bool read_flag(const nlohmann::json& value, const char* field) {
  if (!value.is_boolean()) {
    throw std::runtime_error(framework::describe_mismatch(value, "a boolean") + " for field `" + field + "`");
  }
  return value.get<bool>();
}

std::string read_text(const nlohmann::json& value, const char* field) {
  if (!value.is_string()) {
    throw std::runtime_error(framework::describe_mismatch(value, "a string") + " for field `" + field + "`");
  }
  return value.get<std::string>();
}

// Falls back to the working directory when /proc/self/exe cannot be read.
std::filesystem::path executable_dir() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : executable.parent_path();
}

// Beside the executable (a build tree), else in the installation's data directory.
std::filesystem::path find_tray_image() {
  auto dir = executable_dir();
  for (const auto& candidate : {dir / "icons" / "tray.png", dir / ".." / "share" / "brevano" / "icons" / "tray.png"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  // create_tray lets this exception through, so a missing image stops start-up.
  throw std::runtime_error("the tray image icons/tray.png was not found beside " + dir.string() +
                           " or in its share/brevano directory");
}

void bring_main_window_forward(App& app) {
  // Show, then focus, then unminimize, each sent as its own request to the main window.
  for (auto request : {framework::WindowRequest::Show, framework::WindowRequest::SetFocus,
                       framework::WindowRequest::Unminimize}) {
    framework::window_request(app, "main", request);
  }
}

// Prompt entries run through the same command a page would call.
void open_prompt_from_tray(App& app, const std::string& prompt_id) {
  // Used when the list is not managed or holds no item with this id: selected text on, minimal
  // mode off.
  bool use_selected_text = true, minimal_mode = false;
  if (auto* list = app.state().try_get<PromptMenuList>()) {
    // The list lock is held only while the two flags are copied and is released before the command
    // is dispatched.
    std::lock_guard lock(list->mutex);
    for (const auto& item : list->items) {
      if (item.id == prompt_id) {
        use_selected_text = item.use_selected_text;
        minimal_mode = item.minimal_mode;
        break;
      }
    }
  }
  framework::Call call;
  call.name = "open_prompt_window";
  // Same context keys as the shortcut handlers' context, with the clipboard fallback off.
  call.payload.args = {{"context",
                        {{"prompt_id", prompt_id},
                         {"use_selected_text", use_selected_text},
                         {"minimal_mode", minimal_mode},
                         {"include_clipboard_fallback", false}}}};
  call.caller.window_label = "main";
  call.responder = std::make_shared<framework::Responder>([](bool, std::string) {});  // errors are dropped
  framework::dispatch(app.app_commands(), app, call, [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); });
}

// Owned by the activate signal connection; its destroy notifier deletes it when the connection
// goes away with the item.
struct EntryData {
  App* app;
  std::string id;
};

// Passes the stored id, for example "prompt_abc", on to handle_tray_menu_event.
void on_entry_activated(GtkMenuItem*, gpointer data) noexcept {
  auto* entry = static_cast<EntryData*>(data);
  handle_tray_menu_event(*entry->app, entry->id);
}

// Separators and submenus get no handler, and only plain items carry EntryData. show_item receives
// the item whose id is "show", searched through submenus too.
GtkWidget* render_entry(App& app, const TrayMenuEntry& entry, GtkWidget** show_item) {
  if (entry.kind == TrayMenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
  // Plain labels: an underscore in a prompt name is shown, not a mnemonic.
  GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.kind == TrayMenuEntry::Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    for (const auto& child : entry.children) {
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), render_entry(app, child, show_item));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  auto* data = new EntryData{&app, entry.id};
  g_signal_connect_data(item, "activate", G_CALLBACK(on_entry_activated), data,
                        [](gpointer d, GClosure*) { delete static_cast<EntryData*>(d); }, GConnectFlags(0));
  if (entry.id == "show" && show_item) *show_item = item;
  return item;
}

// Builds the GTK menu on the main thread and hands it to the indicator.
void set_menu(App& app, TrayIcon& tray, const std::vector<TrayMenuEntry>& layout) {
  // The new menu is built and handed over first; the old one is destroyed only afterwards.
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const auto& entry : layout) gtk_menu_shell_append(GTK_MENU_SHELL(menu), render_entry(app, entry, &show_item));
  gtk_widget_show_all(menu);
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
  // Hosts open the menu on a left click; a middle click shows the main window.
  if (show_item) app_indicator_set_secondary_activate_target(tray.indicator, show_item);
  if (tray.menu) gtk_widget_destroy(tray.menu);
  tray.menu = menu;
}

// A copy taken under the lock, so the menu can be rebuilt without holding it; empty when no list
// is managed.
std::vector<PromptMenuItem> copy_list(App& app) {
  if (auto* list = app.state().try_get<PromptMenuList>()) {
    std::lock_guard lock(list->mutex);
    return list->items;
  }
  return {};
}

}  // namespace

// Accepts an array [id, name, use_selected_text, minimal_mode] of 2 to 4 elements, or an object
// where id and name are required. Absent flags keep the values of a default-constructed item.
PromptMenuItem prompt_menu_item_from_json(const nlohmann::json& value) {
  PromptMenuItem item;
  if (value.is_array()) {
    // Example: ["a", "Mail", true] sets id, name and use_selected_text only.
    if (value.size() < 2 || value.size() > 4) {
      throw std::runtime_error("invalid length " + std::to_string(value.size()) +
                               ", expected struct PromptMenuItem with 2 to 4 elements");
    }
    item.id = read_text(value[0], "id");
    item.name = read_text(value[1], "name");
    if (value.size() > 2) item.use_selected_text = read_flag(value[2], "use_selected_text");
    if (value.size() > 3) item.minimal_mode = read_flag(value[3], "minimal_mode");
    return item;
  }
  if (!value.is_object()) throw std::runtime_error(framework::describe_mismatch(value, "struct PromptMenuItem"));
  if (!value.contains("id")) throw std::runtime_error("missing field `id`");
  if (!value.contains("name")) throw std::runtime_error("missing field `name`");
  item.id = read_text(value["id"], "id");
  item.name = read_text(value["name"], "name");
  if (value.contains("use_selected_text")) item.use_selected_text = read_flag(value["use_selected_text"], "use_selected_text");
  if (value.contains("minimal_mode")) item.minimal_mode = read_flag(value["minimal_mode"], "minimal_mode");
  return item;
}

nlohmann::ordered_json to_json(const PromptMenuItem& item) {
  return {{"id", item.id},
          {"name", item.name},
          {"use_selected_text", item.use_selected_text},
          {"minimal_mode", item.minimal_mode}};
}

// Order: the update item and a separator when a version is given, then show, a separator, the
// prompts submenu, contact support and quit. Prompt ids get the "prompt_" prefix, which
// handle_tray_menu_event strips again.
std::vector<TrayMenuEntry> build_tray_menu(const std::vector<PromptMenuItem>& prompts,
                                           const std::optional<std::string>& version) {
  using Kind = TrayMenuEntry::Kind;
  std::vector<TrayMenuEntry> menu;
  if (version) {
    menu.push_back({Kind::Item, "install_update", t_with_args("tray.updateTo", {{"version", *version}}), true, {}});
    menu.push_back({Kind::Separator, "", "", true, {}});
  }
  menu.push_back({Kind::Item, "show", t_with_args("tray.showConfiguration", {}), true, {}});
  menu.push_back({Kind::Separator, "", "", true, {}});
  TrayMenuEntry submenu{Kind::Submenu, "", t_with_args("tray.prompts", {}), true, {}};
  for (const auto& prompt : prompts) submenu.children.push_back({Kind::Item, "prompt_" + prompt.id, prompt.name, true, {}});
  // With no prompts the submenu holds one disabled placeholder item.
  if (prompts.empty()) {
    submenu.children.push_back({Kind::Item, "no_prompts", t_with_args("tray.noPromptsConfigured", {}), false, {}});
  }
  menu.push_back(std::move(submenu));
  menu.push_back({Kind::Item, "contact_support", t_with_args("tray.contactSupport", {}), true, {}});
  menu.push_back({Kind::Item, "quit", t_with_args("tray.quit", {}), true, {}});
  return menu;
}

// Unlike load_prompt_shortcuts, a failure on any step gives an empty list. A row needs TEXT id and
// name and INTEGER flags, so a NULL flag leaves that prompt out.
std::vector<PromptMenuItem> load_prompt_menu_items(App& app) {
  framework::SqliteDb db = framework::open_existing_database(app);
  if (!db) return {};
  framework::SqliteStmt statement;
  try {
    statement = framework::prepare(
        db.get(), "SELECT id, name, use_selected_text, minimal_mode FROM prompts ORDER BY \"order\" ASC");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to prepare prompts query: %s\n", e.what());
    return {};
  }
  std::vector<PromptMenuItem> items;
  for (;;) {
    int status = sqlite3_step(statement.get());
    if (status == SQLITE_DONE) break;
    if (status != SQLITE_ROW) {
      std::fprintf(stderr, "Failed to query prompts: %s\n", sqlite3_errmsg(db.get()));
      return {};
    }
    auto* s = statement.get();
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT || sqlite3_column_type(s, 1) != SQLITE_TEXT ||
        sqlite3_column_type(s, 2) != SQLITE_INTEGER || sqlite3_column_type(s, 3) != SQLITE_INTEGER) {
      continue;  // a row of unexpected types is skipped
    }
    // Text columns are copied up to their first NUL byte.
    items.push_back(PromptMenuItem{reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                   reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                                   sqlite3_column_int64(s, 2) != 0, sqlite3_column_int64(s, 3) != 0});
  }
  return items;
}

// The list is managed before anything can throw, so it exists even when creating the tray fails.
void create_tray(App& app, std::vector<PromptMenuItem> prompts) {
  auto list = std::make_shared<PromptMenuList>();
  list->items = prompts;
  app.state().manage(list);

  auto image = find_tray_image();
  GError* raw_error = nullptr;
  // The image must decode, or start-up stops: a tray app without its icon is unusable.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(image.c_str(), &raw_error);
  if (!pixbuf) {
    GErrorPtr error(raw_error);
    throw std::runtime_error("failed to read the tray image " + image.string() + ": " +
                             (error ? error->message : "unknown error"));
  }
  // The pixbuf only served to check the image; the indicator loads icon "tray" by name from the
  // image's directory.
  g_object_unref(pixbuf);

  auto tray = std::make_shared<TrayIcon>();
  tray->indicator = app_indicator_new_with_path("brevano", "tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                image.parent_path().c_str());
  if (!tray->indicator) throw std::runtime_error("the tray icon could not be created");
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The first menu has no update item.
  set_menu(app, *tray, build_tray_menu(prompts, std::nullopt));
  app.state().manage(tray);
}

// Stores the list, managing a new PromptMenuList when none exists, then rebuilds the menu with the
// current update version. Without a TrayIcon only the list changes. The rebuild runs through
// run_on_main_wait, and an exception from it becomes the returned text.
std::optional<std::string> update_tray_prompts(App& app, std::vector<PromptMenuItem> prompts) {
  auto* list = app.state().try_get<PromptMenuList>();
  if (!list) {
    app.state().manage(std::make_shared<PromptMenuList>());
    list = app.state().try_get<PromptMenuList>();
  }
  {
    std::lock_guard lock(list->mutex);
    list->items = prompts;
  }
  std::optional<std::string> version;
  if (auto* update = app.state().try_get<UpdateState>()) {
    std::lock_guard lock(update->mutex);
    version = update->version;
  }
  auto* tray = app.state().try_get<TrayIcon>();
  if (!tray) return std::nullopt;  // no tray yet: the stored list is all there is to change
  auto layout = build_tray_menu(prompts, version);
  try {
    framework::run_on_main_wait([&] { set_menu(app, *tray, layout); });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The version is stored only when UpdateState is managed; without it the rebuilt menu shows no
// update item.
std::optional<std::string> update_tray_menu(App& app, std::optional<std::string> version) {
  if (auto* update = app.state().try_get<UpdateState>()) {
    std::lock_guard lock(update->mutex);
    update->version = std::move(version);
  }
  return update_tray_prompts(app, copy_list(app));
}

// Rebuilds from the stored list, so build_tray_menu looks up every label again.
std::optional<std::string> update_tray_menu_labels(App& app) { return update_tray_prompts(app, copy_list(app)); }

// install_update only brings the main window forward here. contact_support does nothing without a
// main window, else shows it and emits navigate-to-support. Unknown ids are ignored.
void handle_tray_menu_event(App& app, const std::string& id) {
  if (id == "show" || id == "install_update") {
    bring_main_window_forward(app);
  } else if (id == "contact_support") {
    if (!app.windows() || !app.windows()->find("main")) return;
    bring_main_window_forward(app);
    app.emit("navigate-to-support", nullptr);
  } else if (id == "quit") {
    app.quit();
  } else if (id.rfind("prompt_", 0) == 0) {
    // Strips the seven characters of "prompt_": "prompt_abc" opens prompt abc.
    open_prompt_from_tray(app, id.substr(7));
  }
}

void install_tray_commands(App& app) {
  app.app_commands().set_body("update_tray_prompts", [](const framework::CommandContext& ctx) -> nlohmann::ordered_json {
    std::vector<PromptMenuItem> prompts;
    // The first bad element throws and fails the whole command before anything is stored.
    for (const auto& item : ctx.args.record("prompts")) prompts.push_back(prompt_menu_item_from_json(item));
    if (auto error = update_tray_prompts(ctx.app, std::move(prompts))) throw framework::CommandError(*error);
    return nullptr;
  });
}

}  // namespace brevano
