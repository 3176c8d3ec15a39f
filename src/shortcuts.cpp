/*
 * Registers the global, global clipboard and per-prompt shortcuts with the global-shortcut
 * service, and keeps ShortcutState in step with what it registered. The texts come from
 * global-shortcut.json and the prompts table. register_shortcuts_at_setup registers them once and
 * then manages the state. The commands installed by install_shortcut_commands change one shortcut
 * at a time. refresh_all_shortcuts, also run on each focus gain of the main window, releases
 * everything recorded and registers what is stored again. The two global kinds share one code path
 * steered by a GlobalKind table, service failures become error strings instead of exceptions, and
 * each handler opens the prompt window through the open_prompt_window command on key release.
 */
#include "shortcuts.h"

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "debug_logger.h"
#include "framework/bridge/commands.h"
#include "framework/global_shortcut.h"
#include "framework/sqlite.h"
#include "framework/store.h"
#include "migrations.h"
#include "window_lifecycle.h"

namespace brevano {
namespace {

using framework::App;
using framework::Shortcut;
using framework::ShortcutHandler;
using json = nlohmann::ordered_json;

// Category under which every message sent through log() is written to the debug log.
constexpr std::string_view kCategory = "SHORTCUT";
// Store file read by load_store_text; its keys "shortcut" and "clipboardShortcut" hold the two
// global texts.
constexpr const char* kStoreName = "global-shortcut.json";
// Returned and logged whenever ShortcutState is not managed, which holds until
// register_shortcuts_at_setup has finished.
constexpr const char* kNotInitialized = "Shortcut state not initialized";

// Replaces each "{}" of the pattern with the next value.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  // A placeholder left after the values run out is copied literally, and surplus values are
  // dropped: fill("a{}b{}", {"1"}) gives "a1b{}".
  std::string out;
  auto value = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
      out.append(*value++);
      // Skips the closing brace of the placeholder just replaced; the loop's own increment then
      // moves past it.
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

void log(const std::string& message) { debug_log(kCategory, message); }

// Renders a bool as "true" or "false" for the log lines.
const char* flag(bool value) { return value ? "true" : "false"; }

// --- The service, with its failures as values ---------------------------------

struct Parsed {
  // Exactly one of the two is set: the shortcut on success, the exception text from the parser on
  // failure.
  std::optional<Shortcut> shortcut;
  std::string error;
};

// Catches the parser's exception so callers branch on Parsed instead of catching.
Parsed parse(const std::string& text) {
  try {
    return {framework::parse_shortcut(text), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

// Passes the handler on to the service; returns the service's exception text on failure and
// nullopt on success.
std::optional<std::string> register_shortcut(App& app, const Shortcut& shortcut, ShortcutHandler handler) {
  try {
    framework::global_shortcuts(app).register_shortcut(shortcut, std::move(handler));
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Same shape as register_shortcut: nullopt means the service released the combination.
std::optional<std::string> unregister_shortcut(App& app, const Shortcut& shortcut) {
  try {
    framework::global_shortcuts(app).unregister_shortcut(shortcut);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Parses a recorded text and unregisters it, dropping both kinds of failure.
// Returns whether the combination was released.
bool unregister_quietly(App& app, const std::string& text) {
  // An unparseable text counts as not released, as does a service error; true only when both steps
  // succeed.
  auto parsed = parse(text);
  return parsed.shortcut && !unregister_shortcut(app, *parsed.shortcut);
}

// --- Handlers -------------------------------------------------------------------

// One task per trigger, through the command table like any other caller, so
// this module does not depend on how the prompt window is opened. The answer
// is dropped: a failed opening is not reported anywhere.
void start_prompt_opening(App& app, const std::optional<json>& context) {
  // Without a context no args are sent at all; the call is made in the name of the main window.
  framework::Call call;
  call.name = "open_prompt_window";
  if (context) call.payload.args = {{"context", *context}};
  call.caller.window_label = "main";
  // Responder whose callback ignores both the success flag and the text.
  call.responder = std::make_shared<framework::Responder>([](bool, std::string) {});
  // The dispatcher is given a spawner that hands the command's work to app.runtime().spawn.
  framework::dispatch(app.app_commands(), app, call,
                      [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); });
}

// Context object sent with open_prompt_window by the clipboard and prompt handlers.
json prompt_context(const std::string& prompt_id, bool use_selected_text, bool minimal_mode,
                    bool include_clipboard_fallback) {
  return {{"prompt_id", prompt_id},
          {"use_selected_text", use_selected_text},
          {"minimal_mode", minimal_mode},
          {"include_clipboard_fallback", include_clipboard_fallback}};
}

// Acts on the release only; `trigger_line` (none for the set-up's handlers)
// is logged first.
ShortcutHandler trigger_handler(std::optional<std::string> trigger_line, std::optional<json> context) {
  // The log line and context are moved into the closure, so each registered handler carries its
  // own copies.
  return [line = std::move(trigger_line), context = std::move(context)](App& app, const Shortcut&,
                                                                        const framework::ShortcutEvent& event) {
    // Pressed and other states return early; only the Released event logs and opens.
    if (event.state != framework::ShortcutEventState::Released) return;
    if (line) log(*line);
    start_prompt_opening(app, context);
  };
}

ShortcutHandler global_handler(std::optional<std::string> trigger_line) {
  // Global shortcut: no context.
  return trigger_handler(std::move(trigger_line), std::nullopt);
}

ShortcutHandler clipboard_handler(std::optional<std::string> trigger_line) {
  // Clipboard shortcut: empty prompt_id, selected text used, not minimal, clipboard fallback on.
  return trigger_handler(std::move(trigger_line), prompt_context("", true, false, true));
}

ShortcutHandler prompt_handler(std::optional<std::string> trigger_line, const std::string& prompt_id,
                               const PromptShortcutInfo& info) {
  // The prompt's own flags go into the context; the clipboard fallback is always off for prompt
  // shortcuts.
  return trigger_handler(std::move(trigger_line),
                         prompt_context(prompt_id, info.use_selected_text, info.minimal_mode, false));
}

std::string prompt_command_trigger(const std::string& text, const std::string& prompt_id,
                                   const PromptShortcutInfo& info) {
  // Example: text "Ctrl+1", prompt id "a", flags true and false give "Prompt shortcut triggered:
  // Ctrl+1 for prompt_id=a, use_selected_text=true, minimal_mode=false".
  return fill("Prompt shortcut triggered: {} for prompt_id={}, use_selected_text={}, minimal_mode={}",
              {text, prompt_id, flag(info.use_selected_text), flag(info.minimal_mode)});
}

// --- The two global kinds -------------------------------------------------------

struct GlobalKind {
  // Member pointer into ShortcutState that selects this kind's record, so one code path serves
  // both kinds.
  GuardedField<std::optional<std::string>> ShortcutState::*field;
  // Builds the trigger handler from an optional log line.
  ShortcutHandler (*handler)(std::optional<std::string>);
  // Reads this kind's stored text; nullopt when nothing usable is stored.
  std::optional<std::string> (*load)(App&);
  // Set-up messages.
  const char* setup_parse_failed;
  const char* setup_register_failed;
  const char* setup_registered;
  // Command log lines and texts.
  const char* registering;
  const char* parse_failed;
  const char* lock_failed;
  const char* unregistering_old;
  const char* register_failed;
  const char* registered;
  // Used on the failure path after the old text has been registered again.
  const char* registered_old_again;
  const char* register_old_again_failed;
  const char* command_trigger;
  // Refresh log lines.
  const char* loading;
  const char* none_configured;
  const char* found;
  const char* refresh_parse_failed;
  const char* refresh_trigger;
};

// Patterns use "{}" placeholders filled by fill(): setup_parse_failed and parse_failed take the
// text and then the error, the others take one value or none.
const GlobalKind kGlobal{
    .field = &ShortcutState::global_shortcut,
    .handler = global_handler,
    .load = load_global_shortcut,
    .setup_parse_failed = "Failed to parse global shortcut '{}': {}",
    .setup_register_failed = "Failed to register global shortcut: {}",
    .setup_registered = "Registered global shortcut: {}",
    .registering = "Registering global shortcut: {}",
    .parse_failed = "Failed to parse shortcut '{}': {}",
    .lock_failed = "Failed to access shortcut state",
    .unregistering_old = "Unregistering old global shortcut: {}",
    .register_failed = "Failed to register global shortcut: {}",
    .registered = "Global shortcut registered successfully: {}",
    .registered_old_again = "Registered the old global shortcut again: {}",
    .register_old_again_failed = "Failed to register the old global shortcut again: {}",
    .command_trigger = "Global shortcut triggered: {}",
    .loading = "Loading global shortcut from store",
    .none_configured = "No global shortcut configured",
    .found = "Found global shortcut: {}",
    .refresh_parse_failed = "Failed to parse global shortcut: {}",
    .refresh_trigger = "Global shortcut triggered (refresh): {}",
};

// Same layout as kGlobal, for the clipboard record, handler and store key.
const GlobalKind kClipboard{
    .field = &ShortcutState::clipboard_shortcut,
    .handler = clipboard_handler,
    .load = load_global_clipboard_shortcut,
    .setup_parse_failed = "Failed to parse global clipboard shortcut '{}': {}",
    .setup_register_failed = "Failed to register global clipboard shortcut: {}",
    .setup_registered = "Registered global clipboard shortcut: {}",
    .registering = "Registering global clipboard shortcut: {}",
    .parse_failed = "Failed to parse global clipboard shortcut '{}': {}",
    .lock_failed = "Failed to access clipboard shortcut state",
    .unregistering_old = "Unregistering old global clipboard shortcut: {}",
    .register_failed = "Failed to register global clipboard shortcut: {}",
    .registered = "Global clipboard shortcut registered successfully: {}",
    .registered_old_again = "Registered the old global clipboard shortcut again: {}",
    .register_old_again_failed = "Failed to register the old global clipboard shortcut again: {}",
    .command_trigger = "Global clipboard shortcut triggered: {}",
    .loading = "Loading global clipboard shortcut from store",
    .none_configured = "No global clipboard shortcut configured",
    .found = "Found global clipboard shortcut: {}",
    .refresh_parse_failed = "Failed to parse global clipboard shortcut: {}",
    .refresh_trigger = "Global clipboard shortcut triggered (refresh): {}",
};

// An unopenable store is reported on standard error; a missing key, a non-string value or a blank
// text give nullopt without a message. A text that passes is returned untrimmed.
std::optional<std::string> load_store_text(App& app, const char* key) {
  std::shared_ptr<framework::Store> store;
  try {
    store = framework::open_store(app, kStoreName);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to load global shortcut store: %s\n", e.what());
    return std::nullopt;
  }
  auto value = store->get(key);
  if (!value || !value->is_string()) return std::nullopt;
  auto text = value->get<std::string>();
  // A blank text counts as no shortcut configured.
  if (is_blank(text)) return std::nullopt;
  return text;
}

// The text is recorded only after the service accepted it, so a failed set-up leaves this kind's
// record empty and later commands have nothing to unregister for it. Set-up handlers carry no
// trigger line.
void setup_global(App& app, ShortcutState& state, const GlobalKind& kind) {
  auto text = kind.load(app);
  if (!text) return;
  auto parsed = parse(*text);
  if (!parsed.shortcut) {
    std::fprintf(stderr, "%s\n", fill(kind.setup_parse_failed, {*text, parsed.error}).c_str());
  } else if (auto error = register_shortcut(app, *parsed.shortcut, kind.handler(std::nullopt))) {
    std::fprintf(stderr, "%s\n", fill(kind.setup_register_failed, {*error}).c_str());
  } else {
    // A broken lock skips the record without a message, while the registration stays in place.
    if (auto access = (state.*kind.field).lock()) **access = *text;
    std::printf("%s\n", fill(kind.setup_registered, {*text}).c_str());
  }
}

// Parses the new text, locks this kind's record, releases the recorded combination, registers the
// new one, and then either records the new text or takes the old one back. Returns the error text
// or nullopt.
std::optional<std::string> register_global(App& app, const GlobalKind& kind, const std::string& text) {
  log(fill(kind.registering, {text}));
  auto parsed = parse(text);
  if (!parsed.shortcut) {
    log(fill(kind.parse_failed, {text, parsed.error}));
    return parsed.error;
  }
  auto* state = app.state().try_get<ShortcutState>();
  if (!state) {
    log(kNotInitialized);
    return std::string(kNotInitialized);
  }
  // Held until the record is written, across the calls to the service.
  auto access = (state->*kind.field).lock();
  if (!access) {
    log(kind.lock_failed);
    return std::string(kind.lock_failed);
  }
  std::optional<std::string>& recorded = **access;
  // Copied so the old text is still at hand if recorded changes.
  const std::optional<std::string> old_text = recorded;
  bool old_released = false;
  if (old_text) {
    log(fill(kind.unregistering_old, {*old_text}));
    // A failed release is not logged; old_released tells the failure path whether there is
    // anything to take back.
    old_released = unregister_quietly(app, *old_text);
  }
  if (auto error = register_shortcut(app, *parsed.shortcut, kind.handler(fill(kind.command_trigger, {text})))) {
    log(fill(kind.register_failed, {*error}));
    // The old combination was released above; take it back, so the record
    // (which keeps the old text) matches what is registered.
    if (old_released) {
      // old_released is true only if this same text parsed above, so old.shortcut is set here.
      auto old = parse(*old_text);
      if (auto again = register_shortcut(app, *old.shortcut, kind.handler(fill(kind.command_trigger, {*old_text})))) {
        log(fill(kind.register_old_again_failed, {*again}));
      } else {
        log(fill(kind.registered_old_again, {*old_text}));
      }
    }
    // The record still holds old_text, whether or not taking it back worked.
    return error;
  }
  // Stored as received, unlike prompt entries, which keep the parser's rendering of the
  // combination.
  recorded = text;
  log(fill(kind.registered, {text}));
  return std::nullopt;
}

// With nothing recorded the call succeeds. A recorded text that no longer parses is just dropped
// from the record, while a service error keeps it so a later call can try again.
std::optional<std::string> unregister_global(App& app, const GlobalKind& kind) {
  auto* state = app.state().try_get<ShortcutState>();
  if (!state) return std::string(kNotInitialized);
  auto access = (state->*kind.field).lock();
  if (!access) return std::string(kind.lock_failed);
  std::optional<std::string>& recorded = **access;
  if (!recorded) return std::nullopt;
  auto parsed = parse(*recorded);
  if (parsed.shortcut) {
    if (auto error = unregister_shortcut(app, *parsed.shortcut)) return error;  // the record stays
  }
  recorded.reset();
  return std::nullopt;
}

// Refresh step: releases quietly and clears the record whether or not the release worked; a broken
// lock leaves the record as it is.
void refresh_unregister_global(App& app, ShortcutState& state, const GlobalKind& kind) {
  auto access = (state.*kind.field).lock();
  if (!access) return;
  std::optional<std::string>& recorded = **access;
  if (recorded) {
    log(fill(kind.unregistering_old, {*recorded}));
    unregister_quietly(app, *recorded);
  }
  recorded.reset();
}

// Counterpart of setup_global for the refresh: messages go to the debug log, the handler carries a
// refresh trigger line, and the record is set only after a successful registration.
void refresh_register_global(App& app, ShortcutState& state, const GlobalKind& kind) {
  log(kind.loading);
  auto text = kind.load(app);
  if (!text) {
    log(kind.none_configured);
    return;
  }
  log(fill(kind.found, {*text}));
  auto parsed = parse(*text);
  if (!parsed.shortcut) {
    log(fill(kind.refresh_parse_failed, {parsed.error}));
    return;
  }
  if (auto error = register_shortcut(app, *parsed.shortcut, kind.handler(fill(kind.refresh_trigger, {*text})))) {
    log(fill(kind.register_failed, {*error}));
    return;
  }
  log(fill(kind.registered, {*text}));
  if (auto access = (state.*kind.field).lock()) **access = *text;
}

// --- Prompt shortcuts -----------------------------------------------------------

std::optional<std::string> register_prompt(App& app, const std::string& prompt_id, const std::string& text,
                                           bool use_selected_text, bool minimal_mode) {
  // Same flow as register_global for one prompt id with its own flags; unlike the global path, a
  // failed release of the old combination is logged.
  log(fill("Registering prompt shortcut: {} for prompt_id={}, use_selected_text={}, minimal_mode={}",
           {text, prompt_id, flag(use_selected_text), flag(minimal_mode)}));
  auto parsed = parse(text);
  if (!parsed.shortcut) {
    log(fill("Failed to parse prompt shortcut '{}': {}", {text, parsed.error}));
    return parsed.error;
  }
  auto* state = app.state().try_get<ShortcutState>();
  if (!state) {
    log(kNotInitialized);
    return std::string(kNotInitialized);
  }
  auto access = state->prompt_shortcuts.lock();
  if (!access) {
    log("Failed to access prompt shortcuts state");
    return std::string("Failed to access prompt shortcuts state");
  }
  PromptShortcuts& recorded = **access;
  std::optional<PromptShortcutInfo> old_entry;
  // The old entry is copied so its text and flags are at hand if the new registration fails.
  if (auto it = recorded.find(prompt_id); it != recorded.end()) old_entry = it->second;
  bool old_released = false;
  if (old_entry) {
    log(fill("Unregistering old prompt shortcut: {}", {old_entry->shortcut}));
    if (auto old = parse(old_entry->shortcut); old.shortcut) {
      if (auto error = unregister_shortcut(app, *old.shortcut)) {
        log(fill("Failed to unregister old prompt shortcut: {}", {*error}));
      } else {
        old_released = true;
      }
    }
  }
  // The record keeps framework::shortcut_text of the parsed combination, not the text as received;
  // the trigger line uses the received text.
  const PromptShortcutInfo info{framework::shortcut_text(*parsed.shortcut), use_selected_text, minimal_mode};
  if (auto error = register_shortcut(app, *parsed.shortcut,
                                     prompt_handler(prompt_command_trigger(text, prompt_id, info), prompt_id, info))) {
    log(fill("Failed to register prompt shortcut: {}", {*error}));
    // Take the released combination back with the flags it had, so the
    // entry that stays in the record is registered.
    if (old_released) {
      // old_released is only true when this text parsed above, so old.shortcut is set.
      auto old = parse(old_entry->shortcut);
      if (auto again = register_shortcut(
              app, *old.shortcut,
              prompt_handler(prompt_command_trigger(old_entry->shortcut, prompt_id, *old_entry), prompt_id, *old_entry))) {
        log(fill("Failed to register the old prompt shortcut again: {}", {*again}));
      } else {
        log(fill("Registered the old prompt shortcut again: {}", {old_entry->shortcut}));
      }
    }
    return error;
  }
  // Inserts or replaces the entry for this id.
  recorded[prompt_id] = info;
  log(fill("Prompt shortcut registered successfully: {} for prompt_id={}", {text, prompt_id}));
  return std::nullopt;
}

// The entry is extracted from the record before the service is called; an unknown id counts as
// success.
std::optional<std::string> unregister_prompt(App& app, const std::string& prompt_id) {
  log(fill("Unregistering prompt shortcut for prompt_id={}", {prompt_id}));
  auto* state = app.state().try_get<ShortcutState>();
  if (!state) {
    log(kNotInitialized);
    return std::string(kNotInitialized);
  }
  auto access = state->prompt_shortcuts.lock();
  if (!access) {
    log("Failed to access prompt shortcuts state");
    return std::string("Failed to access prompt shortcuts state");
  }
  auto entry = (**access).extract(prompt_id);
  if (entry.empty()) {
    log("No shortcut found for this prompt_id");
    return std::nullopt;
  }
  const std::string& text = entry.mapped().shortcut;
  log(fill("Found shortcut to unregister: {}", {text}));
  auto parsed = parse(text);
  // A text that does not parse is dropped from the record without a service call and the call
  // succeeds.
  if (!parsed.shortcut) return std::nullopt;
  if (auto error = unregister_shortcut(app, *parsed.shortcut)) {
    log(fill("Failed to unregister: {}", {*error}));
    return error;
  }
  log("Prompt shortcut unregistered successfully");
  return std::nullopt;
}

// Reads an INTEGER column as a bool, nonzero meaning true. Any other storage type returns false
// and leaves out untouched, and the caller then skips the row.
bool flag_column(sqlite3_stmt* statement, int column, bool& out) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(statement, column) != 0;
  return true;
}

}  // namespace

// --- Loaders ----------------------------------------------------------------------

std::optional<std::string> load_global_shortcut(App& app) { return load_store_text(app, "shortcut"); }

std::optional<std::string> load_global_clipboard_shortcut(App& app) {
  return load_store_text(app, "clipboardShortcut");
}

// Reads every prompt with a shortcut. No database, a failed prepare or a failure on the first step
// give an empty map, while a failure after that ends the read with the entries collected so far.
PromptShortcuts load_prompt_shortcuts(App& app) {
  framework::SqliteDb db = framework::open_existing_database(app);
  if (!db) return {};
  framework::SqliteStmt statement;
  try {
    statement = framework::prepare(db.get(),
                                   "SELECT id, shortcut, use_selected_text, minimal_mode FROM prompts "
                                   "WHERE shortcut IS NOT NULL AND shortcut != ''");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to prepare shortcuts query: %s\n", e.what());
    return {};
  }
  PromptShortcuts prompts;
  // first is true only for the first step, which tells a failure before any step from a later one.
  for (bool first = true;; first = false) {
    const int status = sqlite3_step(statement.get());
    if (status == SQLITE_DONE) break;
    if (status != SQLITE_ROW) {
      if (first) {
        std::fprintf(stderr, "Failed to query shortcuts: %s\n", sqlite3_errmsg(db.get()));
        return {};
      }
      break;
    }
    auto* row = statement.get();
    // A row of other types than these cannot be read and is skipped.
    if (sqlite3_column_type(row, 0) != SQLITE_TEXT) continue;
    const int shortcut_type = sqlite3_column_type(row, 1);
    // A NULL shortcut passes this check, but the row is skipped once the flags are read.
    if (shortcut_type != SQLITE_TEXT && shortcut_type != SQLITE_NULL) continue;
    PromptShortcutInfo info;
    if (!flag_column(row, 2, info.use_selected_text) || !flag_column(row, 3, info.minimal_mode)) continue;
    if (shortcut_type == SQLITE_NULL) continue;
    // The length comes from sqlite3_column_bytes after the text call, so the copy holds every byte
    // of the column.
    info.shortcut.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 1)),
                         static_cast<size_t>(sqlite3_column_bytes(row, 1)));
    // Whitespace-only texts pass the SQL filter, which only excludes '', and are dropped here.
    if (is_blank(info.shortcut)) continue;
    std::string id(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)),
                   static_cast<size_t>(sqlite3_column_bytes(row, 0)));
    // For a duplicate id the last row wins.
    prompts[std::move(id)] = std::move(info);
  }
  return prompts;
}

// --- Set-up, refresh, commands ---------------------------------------------------------

void register_shortcuts_at_setup(App& app) {
  // Until manage at the end, commands and the refresh find no ShortcutState and answer with
  // kNotInitialized.
  auto state = std::make_shared<ShortcutState>();
  setup_global(app, *state, kGlobal);
  setup_global(app, *state, kClipboard);
  auto prompts = load_prompt_shortcuts(app);
  for (const auto& [prompt_id, info] : prompts) {
    auto parsed = parse(info.shortcut);
    if (!parsed.shortcut) {
      std::fprintf(stderr, "Failed to parse prompt shortcut '%s' for '%s': %s\n", info.shortcut.c_str(),
                   prompt_id.c_str(), parsed.error.c_str());
    } else if (auto error = register_shortcut(app, *parsed.shortcut, prompt_handler(std::nullopt, prompt_id, info))) {
      std::fprintf(stderr, "Failed to register prompt shortcut for '%s': %s\n", prompt_id.c_str(), error->c_str());
    } else {
      std::printf("Registered prompt shortcut: %s for prompt: %s\n", info.shortcut.c_str(), prompt_id.c_str());
    }
  }
  // Every loaded entry, also those that failed: the record only steers
  // unregistration.
  if (auto access = state->prompt_shortcuts.lock()) **access = std::move(prompts);
  app.state().manage(std::move(state));
}

// Two phases: release every recorded combination and clear each record, then load and register
// every stored shortcut again. Single failures are only logged; the only error returned is a
// missing ShortcutState.
std::optional<std::string> refresh_all_shortcuts(App& app) {
  log("=== refresh_all_shortcuts_command called ===");
  auto* state = app.state().try_get<ShortcutState>();
  if (!state) {
    log("Shortcut state not initialized in refresh_all_shortcuts_command");
    return std::string(kNotInitialized);
  }
  log("Unregistering all existing shortcuts");
  // One lock at a time, never two together.
  refresh_unregister_global(app, *state, kGlobal);
  refresh_unregister_global(app, *state, kClipboard);
  if (auto access = state->prompt_shortcuts.lock()) {
    PromptShortcuts& recorded = **access;
    log(fill("Unregistering {} prompt shortcuts", {std::to_string(recorded.size())}));
    // Release failures are ignored, and the record is cleared regardless.
    for (const auto& [prompt_id, info] : recorded) unregister_quietly(app, info.shortcut);
    recorded.clear();
  }

  refresh_register_global(app, *state, kGlobal);
  refresh_register_global(app, *state, kClipboard);

  // The prompt record stays empty while prompts are loaded and registered, then receives every
  // loaded entry at the end, failed registrations included.
  auto loaded = load_prompt_shortcuts(app);
  log(fill("Loading {} prompt shortcuts from database", {std::to_string(loaded.size())}));
  for (const auto& [prompt_id, info] : loaded) {
    log(fill("Registering prompt shortcut: {} for prompt_id={}, use_selected_text={}, minimal_mode={}",
             {info.shortcut, prompt_id, flag(info.use_selected_text), flag(info.minimal_mode)}));
    auto parsed = parse(info.shortcut);
    if (!parsed.shortcut) {
      log(fill("Failed to parse prompt shortcut for '{}': {}", {prompt_id, parsed.error}));
      continue;
    }
    auto trigger = fill("Prompt shortcut triggered (refresh): {} for prompt_id={}", {info.shortcut, prompt_id});
    if (auto error = register_shortcut(app, *parsed.shortcut, prompt_handler(trigger, prompt_id, info))) {
      log(fill("Failed to register prompt shortcut for '{}': {}", {prompt_id, *error}));
      continue;
    }
    log(fill("Prompt shortcut registered: {} for prompt_id={}", {info.shortcut, prompt_id}));
  }
  if (auto access = state->prompt_shortcuts.lock()) **access = std::move(loaded);

  log("=== refresh_all_shortcuts_command completed ===");
  return std::nullopt;
}

void refresh_shortcuts_on_focus(App& app) {
  // Pressing a shortcut grabs the keyboard, which moves the focus away and
  // back: those focus events must not re-grab the very key being held, or
  // its release would be lost.
  try {
    // A logic_error from this query is swallowed and the refresh goes ahead.
    if (framework::global_shortcuts(app).any_held()) {
      std::printf("Skipped the shortcut refresh on focus: a shortcut is held\n");
      return;
    }
  } catch (const std::logic_error&) {
  }
  if (auto error = refresh_all_shortcuts(app)) {
    std::fprintf(stderr, "Failed to refresh shortcuts on focus: %s\n", error->c_str());
  } else {
    std::printf("Refreshed all shortcuts on app focus\n");
  }
}

void install_shortcut_commands(App& app) {
  using framework::CommandContext;
  using framework::CommandError;
  // Turns an error text into a CommandError and success into a JSON null answer.
  auto answer = [](const std::optional<std::string>& error) -> json {
    if (error) throw CommandError(*error);
    return nullptr;
  };
  auto& commands = app.app_commands();
  commands.set_body("register_global_shortcut_command", [answer](const CommandContext& ctx) {
    return answer(register_global(ctx.app, kGlobal, ctx.args.text("shortcut")));
  });
  commands.set_body("register_global_clipboard_shortcut_command", [answer](const CommandContext& ctx) {
    return answer(register_global(ctx.app, kClipboard, ctx.args.text("shortcut")));
  });
  commands.set_body("unregister_global_shortcut_command",
                    [answer](const CommandContext& ctx) { return answer(unregister_global(ctx.app, kGlobal)); });
  commands.set_body("unregister_global_clipboard_shortcut_command",
                    [answer](const CommandContext& ctx) { return answer(unregister_global(ctx.app, kClipboard)); });
  commands.set_body("register_prompt_shortcut_command", [answer](const CommandContext& ctx) {
    // Reads promptId and shortcut as texts, useSelectedText and minimalMode as booleans.
    return answer(register_prompt(ctx.app, ctx.args.text("promptId"), ctx.args.text("shortcut"),
                                  ctx.args.boolean("useSelectedText"), ctx.args.boolean("minimalMode")));
  });
  commands.set_body("unregister_prompt_shortcut_command", [answer](const CommandContext& ctx) {
    return answer(unregister_prompt(ctx.app, ctx.args.text("promptId")));
  });
  commands.set_body("refresh_all_shortcuts_command",
                    [answer](const CommandContext& ctx) { return answer(refresh_all_shortcuts(ctx.app)); });
  set_main_window_focus_task(refresh_shortcuts_on_focus);
}

}  // namespace brevano
