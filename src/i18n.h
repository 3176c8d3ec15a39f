// Interface language and the native translation lookup.
//
// Both translation tables (locales/en.json, locales/de.json) are built into
// the executable and parsed once, on the first lookup from any thread. The
// native side only needs them for the tray labels; the pages use the same
// tables through their own translator.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace brevano {

enum class Language { English, German };

// "en" or "de".
std::string_view language_code(Language language);

// Parsed tables by language. A language whose document did not parse has no
// entry, so every key of it counts as missing.
struct TranslationTables {
  std::map<Language, nlohmann::json> tables;
};

// Parses the two documents (English first). nullopt or malformed JSON leaves
// that language out.
TranslationTables parse_translation_tables(std::optional<std::string_view> english,
                                           std::optional<std::string_view> german);

// The text at the dotted key, or nullopt when the key names no text leaf
// (missing member, a whole namespace such as "tray", or a non-text value).
std::optional<std::string> lookup_translation(const TranslationTables& tables, Language language,
                                              std::string_view key);

// Named values for "{{name}}" markers, filled in the given order.
using TranslationArgs = std::vector<std::pair<std::string, std::string>>;

// The lookup with its fallbacks: `current`, then English (when `current` is
// German), then the key itself. Each argument replaces every "{{name}}" of the
// text as it stands after the arguments before it; values are inserted
// verbatim and markers without an argument stay.
std::string translate(const TranslationTables& tables, Language current, std::string_view key,
                      const TranslationArgs& args);

// The embedded tables, parsed on first use and read-only afterwards.
const TranslationTables& translations();

// Lookup in the embedded tables.
std::optional<std::string> get_translation_value(Language language, std::string_view key);

// translate() with the embedded tables and the current language. Never fails.
std::string t_with_args(std::string_view key, const TranslationArgs& args = {});

// German for "de", "de-de", "de-at" and "de-ch" in any letter case; English
// for every other code, the empty one included. Any thread.
void set_language_from_str(std::string_view code);

// English until a language is set. Any thread.
Language current_language();

// Applies the language stored under `language` in language.json, if any, and
// prints which language it used. Needs the key-value store service; never fails.
void initialize_i18n_language(framework::App& app);

// What runs after a language change to rebuild the native texts that show it
// (the tray menu): answers an error text, or nullopt on success.
using LanguageChangeHook = std::function<std::optional<std::string>(framework::App&)>;

// Installed by the tray module during set-up; without a hook a language change
// rebuilds nothing. An empty hook removes it.
void set_language_change_hook(framework::App& app, LanguageChangeHook hook);

// Installs the body of the command set_i18n_language.
void install_i18n_commands(framework::App& app);

}  // namespace brevano
