/*
 * Keeps the interface language in one process-wide slot behind a shared mutex, and parses the
 * embedded English and German JSON tables once. Dotted keys are resolved with a fallback from
 * German to English to the key itself, then "{{name}}" markers are filled in. The
 * set_i18n_language command updates the slot, emits language-changed, and then runs a hook stored
 * per app in the app's state under a mutex of its own. initialize_i18n_language applies the stored
 * choice at start-up.
 */
#include "i18n.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "framework/embedded.h"
#include "framework/store.h"

namespace brevano {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// No input and malformed JSON both give nullopt; no parse exception leaves this function.
std::optional<json> parse_document(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  try {
    return json::parse(text->begin(), text->end());
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The search resumes after the inserted text, so a value that contains its own marker is not
// replaced again. An empty pattern would match everywhere, so it returns early.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Readers share the lock and set_language_from_str takes it exclusively.
struct CurrentLanguage {
  std::shared_mutex mutex;
  Language value = Language::English;
};

CurrentLanguage& current_language_slot() {
  static CurrentLanguage slot;
  return slot;
}

// Created on first use; the mutex lets a task read the hook while set-up replaces it.
struct LanguageChangeHookSlot {
  std::mutex mutex;
  LanguageChangeHook hook;
};

// Creates the slot on first use. install_i18n_commands calls it during start-up so the slot exists
// before the command can run.
LanguageChangeHookSlot& hook_slot(framework::App& app) {
  if (auto* slot = app.state().try_get<LanguageChangeHookSlot>()) return *slot;
  app.state().manage(std::make_shared<LanguageChangeHookSlot>());
  return app.state().get<LanguageChangeHookSlot>();
}

void print_line(const std::string& line) {
  // fwrite rather than printf: the stored language is arbitrary text.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The language slot is set first, so a hook that rebuilds texts through t_with_args already sees
// the new language. The hook is copied under the lock and called outside it, and an error text it
// returns becomes a CommandError.
ordered_json set_i18n_language(const framework::CommandContext& ctx) {
  const std::string& language = ctx.args.text("language");
  set_language_from_str(language);
  try {
    ctx.app.emit("language-changed", language);
  } catch (const std::exception&) {
    // The pages follow the store file at their next load anyway.
  }
  LanguageChangeHook hook;
  {
    auto& slot = hook_slot(ctx.app);
    std::lock_guard lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) {
    if (auto error = hook(ctx.app)) throw framework::CommandError(*error);
  }
  return nullptr;
}

}  // namespace

std::string_view language_code(Language language) {
  return language == Language::German ? "de" : "en";
}

TranslationTables parse_translation_tables(std::optional<std::string_view> english,
                                           std::optional<std::string_view> german) {
  TranslationTables result;
  if (auto table = parse_document(english)) result.tables.emplace(Language::English, std::move(*table));
  if (auto table = parse_document(german)) result.tables.emplace(Language::German, std::move(*table));
  return result;
}

std::optional<std::string> lookup_translation(const TranslationTables& tables, Language language,
                                              std::string_view key) {
  auto table = tables.tables.find(language);
  if (table == tables.tables.end()) return std::nullopt;
  // The key is walked one segment at a time: "tray.quit" reads table["tray"]["quit"]. The walk
  // fails when a step is not an object or the member is missing.
  const json* node = &table->second;
  size_t start = 0;
  while (true) {
    const size_t dot = key.find('.', start);
    const size_t length = dot == std::string_view::npos ? std::string_view::npos : dot - start;
    const std::string_view part = key.substr(start, length);
    if (!node->is_object()) return std::nullopt;
    auto member = node->find(part);
    if (member == node->end()) return std::nullopt;
    node = &*member;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A key that stops at an object, number or array counts as missing.
  if (!node->is_string()) return std::nullopt;
  return node->get<std::string>();
}

std::string translate(const TranslationTables& tables, Language current, std::string_view key,
                      const TranslationArgs& args) {
  auto text = lookup_translation(tables, current, key);
  // English is the fallback only for German; a missing English key goes straight to the key text.
  if (!text && current == Language::German) text = lookup_translation(tables, Language::English, key);
  std::string result = text ? std::move(*text) : std::string(key);
  for (const auto& [name, value] : args) replace_all(result, "{{" + name + "}}", value);
  return result;
}

const TranslationTables& translations() {
  // The function-local static is initialised once, even under concurrent first calls.
  static const TranslationTables tables =
      parse_translation_tables(generated::config_file("en.json"), generated::config_file("de.json"));
  return tables;
}

std::optional<std::string> get_translation_value(Language language, std::string_view key) {
  return lookup_translation(translations(), language, key);
}

std::string t_with_args(std::string_view key, const TranslationArgs& args) {
  return translate(translations(), current_language(), key, args);
}

void set_language_from_str(std::string_view code) {
  std::string lower(code);
  // Lowercases ASCII only: "DE-CH" becomes "de-ch" and selects German, while "de_DE" selects
  // English.
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool german = lower == "de" || lower == "de-de" || lower == "de-at" || lower == "de-ch";
  auto& slot = current_language_slot();
  std::unique_lock lock(slot.mutex);
  slot.value = german ? Language::German : Language::English;
}

Language current_language() {
  auto& slot = current_language_slot();
  std::shared_lock lock(slot.mutex);
  return slot.value;
}

void initialize_i18n_language(framework::App& app) {
  std::optional<std::string> stored;
  try {
    auto store = framework::open_store(app, "language.json");
    // A value that is missing or not text is ignored, just like a store that fails to open.
    if (auto value = store->get("language"); value && value->is_string()) stored = value->get<std::string>();
  } catch (const std::exception&) {
    // A store that does not open leaves the default language.
  }
  if (stored) {
    set_language_from_str(*stored);
    print_line("Initialized i18n language: " + *stored + "\n");
  } else {
    print_line("Using default i18n language: en\n");
  }
}

void set_language_change_hook(framework::App& app, LanguageChangeHook hook) {
  auto& slot = hook_slot(app);
  std::lock_guard lock(slot.mutex);
  slot.hook = std::move(hook);
}

void install_i18n_commands(framework::App& app) {
  // Creates the hook slot now, before the command body is installed.
  hook_slot(app);
  app.app_commands().set_body("set_i18n_language", set_i18n_language);
}

}  // namespace brevano
