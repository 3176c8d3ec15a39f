/*
 * Performs the one-time import of the legacy prompt list from the key-value store into the SQLite
 * prompts table, and records completion in the settings store. run_migrations reads schema_version
 * and, below the target, loads the list through read_legacy_list. That list is checked strictly by
 * parse_old_prompts, which passes each entry (an object or an eleven-value array) to read_entry
 * and its typed field readers. import_prompts then inserts the entries one by one over its own
 * connection, skipping blank names and ids already present. Only failures to reach the data
 * directory, open the database, or open or save the settings store leave the version unset; a
 * missing or unreadable list still counts as done.
 */
#include "migrations.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>

#include "framework/sqlite.h"
#include "framework/store.h"

namespace brevano {
namespace {

using ordered_json = nlohmann::ordered_json;

// Yields one row holding 0 or 1, which prompt_exists reads from column 0.
constexpr const char* kExistsSql = "SELECT EXISTS(SELECT 1 FROM prompts WHERE id = ?1)";
// order is quoted because it is an SQL keyword; parameter numbers follow kFieldNames, so ?4 is
// order and ?10 and ?11 are the two times.
constexpr const char* kInsertSql =
    "INSERT INTO prompts (id, name, prompt, \"order\", shortcut, provider, model, show_diff, use_selected_text, "
    "created_at, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// The eleven fields in the order of the array form (and of the insert).
constexpr const char* kFieldNames[] = {"id",       "name",     "prompt",          "order",
                                       "shortcut", "provider", "model",           "showDiff",
                                       "useSelectedText", "createdAt", "updatedAt"};
// Evaluates to 11; read_entry demands exactly this many values in an array entry, and its error
// text spells out the same number.
constexpr std::size_t kFieldCount = std::size(kFieldNames);

// Used only for error texts. Floats are tested first because is_number is also true for them, so
// 1.5 reads "a floating-point number" and 3 reads "an integer"; anything else names its JSON type,
// such as "a value of type string".
std::string describe_type(const ordered_json& value) {
  if (value.is_number_float()) return "a floating-point number";
  if (value.is_number()) return "an integer";
  return std::string("a value of type ") + value.type_name();
}

// Produces messages such as "entry 2, field `name`: missing"; because it never returns, the
// callers' later lines may assume the check passed.
[[noreturn]] void refuse(std::size_t entry, const char* field, const std::string& problem) {
  throw std::runtime_error("entry " + std::to_string(entry) + ", field `" + field + "`: " + problem);
}

// An absent key and a JSON null are both "missing"; an empty string passes here and is caught only
// later, by the is_blank test in the import.
std::string required_text(const ordered_json* value, std::size_t entry, const char* field) {
  if (!value || value->is_null()) refuse(entry, field, "missing");
  if (!value->is_string()) refuse(entry, field, "expected a text, found " + describe_type(*value));
  return value->get<std::string>();
}

// Absent or null yields nullopt so the caller's default applies; a present value of the wrong type
// refuses the whole list instead of falling back.
std::optional<std::string> optional_text(const ordered_json* value, std::size_t entry, const char* field) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) refuse(entry, field, "expected a text, found " + describe_type(*value));
  return value->get<std::string>();
}

// Only JSON true and false are accepted; 0, 1 or "true" are refused.
std::optional<bool> optional_bool(const ordered_json* value, std::size_t entry, const char* field) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) refuse(entry, field, "expected a boolean, found " + describe_type(*value));
  return value->get<bool>();
}

// An integer within [min, max]; fractions (1.0 included) and texts are refused.
std::optional<std::int64_t> optional_integer(const ordered_json* value, std::size_t entry, const char* field,
                                             std::int64_t min, std::int64_t max) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number_integer()) refuse(entry, field, "expected an integer, found " + describe_type(*value));
  // Unsigned JSON values need only the upper bound; the cast of max is exact because both callers
  // pass a positive max. Example: an order of 3000000000 exceeds 2147483647 and is refused.
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(max)) refuse(entry, field, "integer out of range");
    return static_cast<std::int64_t>(number);
  }
  // Signed values are checked against both bounds, so an order of -1 passes and -3000000000 is
  // refused.
  auto number = value->get<std::int64_t>();
  if (number < min || number > max) refuse(entry, field, "integer out of range");
  return number;
}

// Collects pointers to the eleven raw values (by key for an object, by position for an array),
// then converts them in a fixed order; the first failing field throws.
OldPrompt read_entry(const ordered_json& entry, std::size_t index) {
  // Value-initialised to null pointers, so a key missing from an object reads as absent; keys not
  // in kFieldNames are ignored.
  std::array<const ordered_json*, kFieldCount> fields{};
  if (entry.is_object()) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      auto it = entry.find(kFieldNames[i]);
      if (it != entry.end()) fields[i] = &*it;
    }
  } else if (entry.is_array()) {
    if (entry.size() != kFieldCount) {
      throw std::runtime_error("entry " + std::to_string(index) + ": an array entry needs 11 values, found " +
                               std::to_string(entry.size()));
    }
    // In the array form a JSON null at a position counts as absent, the same as a missing key.
    for (std::size_t i = 0; i < kFieldCount; ++i) fields[i] = &entry[i];
  } else {
    throw std::runtime_error("entry " + std::to_string(index) + ": expected a prompt object, found " +
                             describe_type(entry));
  }

  // order must fit in 32 bits for sqlite3_bind_int, while the two times may use the whole 64-bit
  // range.
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  OldPrompt prompt;
  prompt.id = required_text(fields[0], index, "id");
  prompt.name = required_text(fields[1], index, "name");
  // An absent prompt text becomes an empty string, whereas id and name are required.
  prompt.prompt = optional_text(fields[2], index, "prompt").value_or("");
  // The range check makes this narrowing cast exact; an absent order becomes 0.
  prompt.order = static_cast<std::int32_t>(optional_integer(fields[3], index, "order", i32_min, i32_max).value_or(0));
  prompt.shortcut = optional_text(fields[4], index, "shortcut");
  // Absent provider and model take the same fixed defaults as OldPrompt's member initialisers.
  prompt.provider = optional_text(fields[5], index, "provider").value_or("openai");
  prompt.model = optional_text(fields[6], index, "model").value_or("gpt-5-nano");
  prompt.show_diff = optional_bool(fields[7], index, "showDiff").value_or(false);
  prompt.use_selected_text = optional_bool(fields[8], index, "useSelectedText").value_or(true);
  // The times stay optional here; insert_prompt substitutes the import time for each absent one.
  prompt.created_at = optional_integer(fields[9], index, "createdAt", i64_min, i64_max);
  prompt.updated_at = optional_integer(fields[10], index, "updatedAt", i64_min, i64_max);
  return prompt;
}

// Wall-clock milliseconds since the epoch, clamped to 0 for a clock set before the epoch.
std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Binds with an explicit byte length, so embedded NUL bytes are kept; SQLITE_TRANSIENT makes
// SQLite copy the text, so the string need not outlive the step.
void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Null when the test itself fails; the insert is then simply attempted.
std::optional<bool> prompt_exists(sqlite3* db, const std::string& id) {
  try {
    auto statement = framework::prepare(db, kExistsSql);
    bind_text(statement.get(), 1, id);
    // An error or SQLITE_DONE instead of a row counts as an unknown answer.
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int(statement.get(), 0) != 0;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Returns the database's message on failure.
std::optional<std::string> insert_prompt(sqlite3* db, const OldPrompt& prompt, std::int64_t import_time) {
  // Prepared directly so that a failure comes back as the database's message, a value the loop can
  // log, instead of an exception.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, kInsertSql, -1, &raw, nullptr) != SQLITE_OK) return std::string(sqlite3_errmsg(db));
  framework::SqliteStmt statement(raw);
  bind_text(raw, 1, prompt.id);
  bind_text(raw, 2, prompt.name);
  bind_text(raw, 3, prompt.prompt);
  // order is within int32 after read_entry's range check, so nothing is lost here.
  sqlite3_bind_int(raw, 4, prompt.order);
  // An absent shortcut is stored as SQL NULL, not as an empty text.
  if (prompt.shortcut) {
    bind_text(raw, 5, *prompt.shortcut);
  } else {
    sqlite3_bind_null(raw, 5);
  }
  bind_text(raw, 6, prompt.provider);
  bind_text(raw, 7, prompt.model);
  // Both booleans are stored as 0 or 1.
  sqlite3_bind_int(raw, 8, prompt.show_diff ? 1 : 0);
  sqlite3_bind_int(raw, 9, prompt.use_selected_text ? 1 : 0);
  // import_time is taken once per run, so every row of one import that lacks times shares the same
  // stamp for both columns.
  sqlite3_bind_int64(raw, 10, prompt.created_at.value_or(import_time));
  sqlite3_bind_int64(raw, 11, prompt.updated_at.value_or(import_time));
  // One step must reach SQLITE_DONE; any other result, such as a constraint violation, returns the
  // message and the loop moves on.
  if (sqlite3_step(raw) != SQLITE_DONE) return std::string(sqlite3_errmsg(db));
  return std::nullopt;
}

// The legacy list, or the reason there is nothing to import.
struct LegacyList {
  std::vector<OldPrompt> prompts;
  // When set, prompts is empty; run_migrations logs the text and still records the version.
  std::optional<std::string> problem;
};

// Turns every way the list can be unavailable (store not opened, key absent, any entry refused)
// into a problem text instead of an exception.
LegacyList read_legacy_list(framework::App& app) {
  std::shared_ptr<framework::Store> store;
  try {
    store = framework::open_store(app, "prompts.json");
  } catch (const std::exception& e) {
    return {{}, std::string("Failed to load prompts store: ") + e.what()};
  }
  auto value = store->get("prompts");
  // An absent key is reported as a problem rather than as an empty list; either way the version is
  // still recorded afterwards.
  if (!value) return {{}, std::string("No prompts key in store")};
  try {
    return {parse_old_prompts(*value), std::nullopt};
  } catch (const std::exception& e) {
    return {{}, std::string("Failed to parse prompts: ") + e.what()};
  }
}

// Returns the error that stops the import before it is marked done.
std::optional<std::string> import_prompts(const std::filesystem::path& database, const std::vector<OldPrompt>& prompts) {
  std::printf("Migrating %zu prompts...\n", prompts.size());
  framework::SqliteDb db;
  try {
    // Failing to open this connection is the only import error that returns, so the version stays
    // unsaved and the import runs again at the next start.
    db = framework::open_native_connection(database);
  } catch (const std::exception& e) {
    return std::string("Failed to open database: ") + e.what();
  }
  const std::int64_t import_time = now_ms();
  // No transaction: every insert stands on its own, and a rerun skips the
  // entries already inserted.
  for (const auto& prompt : prompts) {
    // is_blank catches both empty names and names made only of Unicode white space; the id goes
    // through debug_quote because it may hold control characters.
    if (is_blank(prompt.name)) {
      std::printf("Skipping prompt with empty name: %s\n", debug_quote(prompt.id).c_str());
      continue;
    }
    // An unknown answer is treated as "absent", so the insert is attempted and any conflict is
    // reported by insert_prompt rather than skipped.
    if (prompt_exists(db.get(), prompt.id).value_or(false)) {
      std::printf("Prompt %s already exists, skipping\n", prompt.id.c_str());
      continue;
    }
    // Per-entry failures are only logged and the function still returns no error, so once the
    // version is saved a failed entry is not retried.
    if (auto error = insert_prompt(db.get(), prompt, import_time)) {
      std::fprintf(stderr, "Failed to migrate prompt %s: %s\n", prompt.id.c_str(), error->c_str());
    } else {
      std::printf("Migrated prompt: %s\n", prompt.id.c_str());
    }
  }
  std::printf("Prompts migration complete\n");
  return std::nullopt;
}

// Decodes one UTF-8 code point at `i`; none for an invalid sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
  // and anything else (a stray continuation byte, or 0xF8 and above) gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // A bad or truncated sequence advances by one byte only, so the caller always makes progress and
  // resumes at the very next byte.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  // Masks off the length prefix: 0x7F >> 2 is 0x1F for a two-byte lead. For example, C3 A9 gives
  // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    // Each continuation byte must match 10xxxxxx and adds its low six bits.
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return code;
}

// The Unicode White_Space set: tab to carriage return, space, NEL, no-break space, ogham space,
// the spaces U+2000 to U+200A, the line and paragraph separators, and the narrow, medium and
// ideographic spaces.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// ordered_json keeps insertion order, so the keys always come out in this order.
void to_json(ordered_json& out, const SchemaVersionInfo& info) {
  out = ordered_json::object();
  out["current_version"] = info.current_version;
  out["target_version"] = info.target_version;
  out["is_current"] = info.is_current;
}

// Entries are read in index order, so the error always names the lowest bad entry, and no partial
// list is ever returned.
std::vector<OldPrompt> parse_old_prompts(const ordered_json& list) {
  if (!list.is_array()) throw std::runtime_error("expected a list of prompts, found " + describe_type(list));
  std::vector<OldPrompt> prompts;
  prompts.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) prompts.push_back(read_entry(list[i], i));
  return prompts;
}

std::int32_t get_schema_version(framework::App& app) {
  std::optional<ordered_json> value;
  try {
    value = framework::open_store(app, "settings.json")->get("schema_version");
  } catch (const std::exception&) {
    // Any store failure reads as version 0, which makes run_migrations attempt the import.
    return 0;
  }
  // A float, text or boolean version also reads as 0.
  if (!value || !value->is_number_integer()) return 0;
  std::uint64_t bits;
  if (value->is_number_unsigned()) {
    bits = value->get<std::uint64_t>();
    // Unsigned values above the int64 maximum read as 0, the same as values beyond 64 bits.
    if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
  } else {
    bits = static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  // Keeps and reinterprets the low 32 bits: 4294967297 gives 1, and -1 stays -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

std::optional<std::string> run_migrations(framework::App& app) {
  std::filesystem::path data_dir;
  try {
    data_dir = app.data_dir();
  } catch (const std::exception& e) {
    return std::string("Failed to get app data dir: ") + e.what();
  }
  std::error_code ec;
  // The directory must exist before the stores or the database inside it are opened; an existing
  // directory is not an error.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return "Failed to create app data dir: " + ec.message();
  const auto database = framework::database_path(app);

  const std::int32_t version = get_schema_version(app);
  // At or above the target the import is done, though the data directory has still been created.
  if (version >= kTargetSchemaVersion) return std::nullopt;
  std::printf("Running migrations from version %d to %d\n", version, kTargetSchemaVersion);
  std::printf("Starting prompts migration to SQLite...\n");

  LegacyList legacy = read_legacy_list(app);
  // An unreadable, absent or empty list is only logged, and the version is still recorded below,
  // so it is never tried again.
  if (legacy.problem) {
    std::printf("No prompts to migrate or error loading: %s\n", legacy.problem->c_str());
  } else if (legacy.prompts.empty()) {
    std::printf("No prompts to migrate\n");
  } else if (auto error = import_prompts(database, legacy.prompts)) {
    return error;
  }

  std::shared_ptr<framework::Store> settings;
  try {
    settings = framework::open_store(app, "settings.json");
  } catch (const std::exception& e) {
    return std::string("Failed to load settings store: ") + e.what();
  }
  // set changes the store only in memory; if save then fails, the next start runs the import again
  // and skips ids that were already inserted.
  settings->set("schema_version", kTargetSchemaVersion);
  try {
    settings->save();
  } catch (const std::exception& e) {
    return std::string("Failed to save settings store: ") + e.what();
  }
  std::printf("Migrations complete\n");
  return std::nullopt;
}

// Reads the version afresh on each call; target_version keeps the struct's default.
SchemaVersionInfo get_migration_status(framework::App& app) {
  SchemaVersionInfo info;
  info.current_version = get_schema_version(app);
  info.is_current = info.current_version >= info.target_version;
  return info;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters (U+0080 to U+009F).
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
          out += escape;
          // Skips the second byte, which the escape has already covered.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// An empty text is blank, and any invalid UTF-8 byte makes a text non-blank.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto code = next_code_point(text, i);
    if (!code || !is_white_space(*code)) return false;
  }
  return true;
}

}  // namespace brevano
