/*
 * Runs the switchable debug log, which is backed by two process-wide values: the on/off flag and
 * the log path, each behind its own mutex and read by copy so that file work happens unlocked.
 * debug_log formats a line, echoes it to stdout and hands it to write_to_log_file, which opens the
 * file in append mode for each text. set_debug_mode uses the flag's old value to pick a
 * transition: off to on empties the file and appends the header built by system_info_header from
 * stores, paths and the prompts database; on to off copies the file into the download directory,
 * then empties it. init_debug_logger must run first, because every file step does nothing or
 * reports kNoLogPath until the path is set.
 */
#include "debug_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include <glib.h>

#include "framework/bridge/commands.h"
#include "framework/handles.h"
#include "framework/os_info.h"
#include "framework/sqlite.h"
#include "framework/store.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Error text from clear_log and save_log_copy, and thrown by get_debug_log_contents, whenever
// init_debug_logger has not set the path yet.
constexpr const char* kNoLogPath = "Log path not initialized";
// Returned as the contents rather than as an error when the path is set but the file has not been
// created.
constexpr const char* kNoLogYet =
    "No debug log file exists yet. Enable debug mode and trigger the issue to generate logs.";
// Owner only: the log and its saved copies hold the user's selected texts.
constexpr mode_t kLogFileMode = 0600;
// Names tried for the saved copy within one second before giving up.
constexpr int kMaxCopyNames = 100;

// The two process-wide values. Neither lock is ever held during file work.
std::mutex enabled_mutex;
// Starts false and is changed only through exchange_debug_enabled, so each transition is decided
// from an old value read under the same lock as the write.
bool debug_enabled = false;
std::mutex path_mutex;
// Empty until init_debug_logger sets it; after that it is only read.
std::optional<fs::path> log_path;

bool is_debug_enabled() {
  std::lock_guard lock(enabled_mutex);
  return debug_enabled;
}

// Stores the new flag and answers the old one, in one step.
bool exchange_debug_enabled(bool enabled) {
  std::lock_guard lock(enabled_mutex);
  bool was = debug_enabled;
  debug_enabled = enabled;
  return was;
}

// Returns a copy so that callers can open the file without holding path_mutex.
std::optional<fs::path> get_log_path() {
  std::lock_guard lock(path_mutex);
  return log_path;
}

// Maps an errno value to its generic message; for example, ENOENT gives "No such file or
// directory".
std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

using Fd = UniqueFd;

// Writes all of `text`; interrupted writes are retried and a short write goes
// on with the remainder. Returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view text) {
  // A short write moves the offset on: with 10 bytes and a first write of 4, the next call writes
  // the remaining 6 starting at offset 4.
  for (size_t written = 0; written < text.size();) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Returns errno straight away, before another call can overwrite it.
      return errno;
    }
    written += static_cast<size_t>(n);
  }
  return 0;
}

// The local time in `format`, with ".mmm" appended when asked.
std::string local_time(const char* format, bool with_millis) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[64];
  // strftime returns 0 when the result does not fit in 64 bytes, which would give an empty string;
  // the formats used here are far shorter.
  size_t length = std::strftime(text, sizeof text, format, &parts);
  std::string out(text, length);
  if (with_millis) {
    // Takes milliseconds since the epoch modulo 1000 from the same `now` as the seconds: a count
    // ending in 2047 gives 47, which prints as ".047".
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    out += fraction;
  }
  return out;
}

// Valid UTF-8, embedded NULs allowed (GLib's validator stops at a NUL).
bool is_valid_utf8(std::string_view text) {
  // Validates each NUL-free segment in turn: for "a\0b" it checks "a" (bytes 0 to 1), then
  // restarts at 2 and checks "b". Empty text validates zero bytes and answers true.
  for (size_t start = 0;;) {
    size_t nul = text.find('\0', start);
    size_t end = nul == std::string_view::npos ? text.size() : nul;
    if (!g_utf8_validate_len(text.data() + start, end - start, nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    start = nul + 1;
  }
}

std::string lossy_utf8(std::string_view text) {
  // g_utf8_make_valid replaces invalid sequences with U+FFFD; GCharPtr frees the GLib string after
  // it is copied into the result.
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// The append step shared by log lines and the header: one open in append
// mode and one write per text. O_APPEND makes each write land whole at the
// end of the file, so texts of concurrent writers never interleave.
void write_to_log_file(std::string_view text) {
  auto path = get_log_path();
  if (!path) return;
  // The mode applies only when O_CREAT actually creates the file; an existing file keeps its mode.
  // O_CLOEXEC keeps the descriptor out of child processes.
  Fd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode));
  if (fd.get() < 0) {
    // The line has already gone to stdout through debug_log; only the file copy is lost, and
    // nothing is retried.
    std::fprintf(stderr, "Failed to write to debug log: %s\n", error_text(errno).c_str());
    return;
  }
  write_all(fd.get(), text);  // a failed write is dropped: logging never fails its caller
}

std::optional<std::string> clear_log() {
  auto path = get_log_path();
  if (!path) return kNoLogPath;
  std::error_code ignored;
  // A missing file counts as already empty, so it is not created here.
  if (!fs::exists(*path, ignored)) return std::nullopt;
  // O_TRUNC empties the existing file in place rather than replacing it with a new one.
  Fd fd(::open(path->c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, kLogFileMode));
  if (fd.get() < 0) return "Failed to clear log file: " + error_text(errno);
  // A file left by an earlier version may be readable by others; the new
  // session's text should not be.
  ::fchmod(fd.get(), kLogFileMode);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The saved copy
// ---------------------------------------------------------------------------

struct SavedCopy {
  // Holds the file name (not the path) on success; on failure it is empty and reason holds the
  // text.
  std::optional<std::string> filename;
  std::string reason;  // when there is no file name
};

// Every copy failure carries this prefix, followed by the errno message.
SavedCopy copy_failure(const std::string& error) { return {std::nullopt, "Failed to save log to Downloads: " + error}; }

// Copies `source` into a new file of `directory`; an existing file is never
// replaced (the name gets "_2", "_3", … instead). The copy is synced before
// it counts, because the log is emptied right after.
SavedCopy copy_log(const fs::path& source, const fs::path& directory) {
  // The source is opened first, so a missing or unreadable log fails before any target file is
  // created.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return copy_failure(error_text(errno));

  // The stamp has one-second resolution, so two saves in the same second share a base name; the
  // counter below tells them apart.
  const std::string stamp = local_time("%Y-%m-%d_%H-%M-%S", false);
  std::string name;
  fs::path target;
  int out_fd = -1;
  // With stamp S, if "brevano-debug_S.log" exists then n = 2 tries "brevano-debug_S_2.log", and so
  // on. O_EXCL makes the existence check and the creation one step, so a file created in between
  // is never overwritten.
  for (int n = 1; n <= kMaxCopyNames && out_fd < 0; ++n) {
    name = "brevano-debug_" + stamp + (n == 1 ? "" : "_" + std::to_string(n)) + ".log";
    target = directory / name;
    out_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLogFileMode);
    // Any error other than EEXIST (a missing download directory, no permission) ends the search at
    // once; the directory is never created.
    if (out_fd < 0 && errno != EEXIST) return copy_failure(error_text(errno));
  }
  // All kMaxCopyNames names were taken, so the failure is reported with EEXIST's text.
  if (out_fd < 0) return copy_failure(error_text(EEXIST));
  Fd out(out_fd);

  // Closes before unlinking, so a half-written copy never remains under the new name;
  // set_debug_mode then leaves the log unemptied.
  auto fail = [&](int error) {
    out.close();
    ::unlink(target.c_str());
    return copy_failure(error_text(error));
  };
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // write_all already handles short writes; any errno it returns aborts the copy.
    if (int error = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) return fail(error);
  }
  // Synced before it counts as a success, because set_debug_mode empties the log right after; an
  // unsynced copy could be lost after the original was gone.
  if (::fsync(out.get()) != 0) return fail(errno);
  // close can report a deferred write error, so a failing close also removes the copy.
  if (out.close() != 0) {
    int error = errno;
    ::unlink(target.c_str());
    return copy_failure(error_text(error));
  }
  return {name, {}};
}

// Checks in order that the path is set, the log exists and a download directory is known; each
// failure has its own reason. An empty std::function counts as no directory.
SavedCopy save_log_copy(const DownloadDirLookup& downloads) {
  auto path = get_log_path();
  if (!path) return {std::nullopt, kNoLogPath};
  std::error_code ignored;
  if (!fs::exists(*path, ignored)) return {std::nullopt, "No debug log file exists"};
  auto directory = downloads ? downloads() : std::nullopt;
  if (!directory) return {std::nullopt, "Could not find Downloads directory"};
  return copy_log(*path, *directory);
}

// ---------------------------------------------------------------------------
// The header block
// ---------------------------------------------------------------------------

std::string compact_json(const ordered_json& value) {
  // One line with no indentation and non-ASCII kept as is; invalid UTF-8 inside strings is
  // replaced instead of making dump throw.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A store that fails to open drops only its own section of the header, instead of aborting the
// whole header.
std::shared_ptr<framework::Store> try_open_store(framework::App& app, std::string_view name) {
  try {
    return framework::open_store(app, name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void append_settings(framework::App& app, std::string& out) {
  auto store = try_open_store(app, "settings.json");
  if (!store) return;
  // These four only: the stores are shared with the pages and may hold
  // anything, so the header never prints a store whole.
  for (const char* key : {"SHOW_DIFF", "STREAMING_ENABLED", "BETA_CHANNEL_ENABLED", "DEBUG_MODE_ENABLED"}) {
    // A missing key prints nothing; a present one prints, for example, "SHOW_DIFF: true".
    if (auto value = store->get(key)) out += std::string(key) + ": " + compact_json(*value) + "\n";
  }
}

void append_language(framework::App& app, std::string& out) {
  auto store = try_open_store(app, "language.json");
  if (!store) return;
  if (auto value = store->get("language")) out += "Language: " + compact_json(*value) + "\n";
}

void append_global_shortcut(framework::App& app, std::string& out) {
  auto store = try_open_store(app, "global-shortcut.json");
  if (!store) return;
  auto value = store->get("shortcut");
  // A missing key prints "Not set", but a store that cannot be opened prints no line at all.
  out += "Global Shortcut: " + (value ? compact_json(*value) : std::string("Not set")) + "\n";
}

void append_paths(framework::App& app, std::string& out) {
  std::error_code error;
  // On Linux, /proc/self/exe links to the running binary. If it cannot be read, both executable
  // lines are left out, but App Data is still printed.
  auto executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    out += "Executable: " + lossy_utf8(executable.string()) + "\n";
    out += executable_location_line(executable) + "\n";
  }
  out += "App Data: " + lossy_utf8(app.data_dir().string()) + "\n";
}

// A column as text when it holds valid UTF-8 text, else nullopt.
std::optional<std::string> text_column(sqlite3_stmt* statement, int column) {
  // Only the TEXT storage class is accepted; integers and blobs are rejected, not converted.
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // Text is read before the byte count, so the count matches the returned buffer and embedded NULs
  // are kept. Null data means empty text.
  std::string text(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

struct PromptLine {
  std::string id;
  std::string name;
  std::optional<std::string> shortcut;
  bool use_selected_text = true;
  std::string provider;
  std::string model;
};

// nullopt for a row that does not read cleanly; such rows are skipped.
std::optional<PromptLine> read_prompt_row(sqlite3_stmt* statement) {
  // Column indexes follow the SELECT list: 0 id, 1 name, 2 shortcut, 3 use_selected_text, 4
  // provider, 5 model.
  PromptLine line;
  auto id = text_column(statement, 0);
  auto name = text_column(statement, 1);
  auto provider = text_column(statement, 4);
  auto model = text_column(statement, 5);
  if (!id || !name || !provider || !model) return std::nullopt;
  // SQL NULL means no shortcut; any other value that is not valid text makes the whole row
  // skipped.
  if (sqlite3_column_type(statement, 2) != SQLITE_NULL) {
    line.shortcut = text_column(statement, 2);
    if (!line.shortcut) return std::nullopt;
  }
  // Must be stored as INTEGER; any nonzero value counts as true, so 2 reads as true.
  if (sqlite3_column_type(statement, 3) != SQLITE_INTEGER) return std::nullopt;
  line.use_selected_text = sqlite3_column_int64(statement, 3) != 0;
  line.id = std::move(*id);
  line.name = std::move(*name);
  line.provider = std::move(*provider);
  line.model = std::move(*model);
  return line;
}

void append_prompts(framework::App& app, std::string& out) {
  const auto path = framework::database_path(app);
  std::error_code ignored;
  if (!fs::exists(path, ignored)) {
    out += "  Database not found\n";
    return;
  }
  std::string lines;
  int count = 0;
  try {
    auto db = framework::open_native_connection(path);
    auto statement = framework::prepare(
        db.get(), R"(SELECT id, name, shortcut, use_selected_text, provider, model FROM prompts ORDER BY "order" ASC)");
    // The loop ends at SQLITE_DONE or on any step error; in both cases the rows read so far are
    // kept and counted.
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      auto row = read_prompt_row(statement.get());
      if (!row) continue;
      // Only clean rows are numbered, so rows A, a skipped row and C print as 1 and 2.
      ++count;
      lines += "  " + std::to_string(count) + ". " + row->name + " (ID: " + row->id + ")\n";
      lines += "     Shortcut: " + row->shortcut.value_or("None") + "\n";
      lines += std::string("     Use Selected Text: ") + (row->use_selected_text ? "true" : "false") + "\n";
      lines += "     Model: " + row->provider + "/" + row->model + "\n";
    }
  } catch (const std::exception&) {
    // Lines are added to `out` only after the try, so a failure leaves the section empty under its
    // heading.
    return;  // the database cannot be opened or has no readable prompts table
  }
  out += lines;
  // Zero clean rows, including a table with only skipped rows, give "No prompts configured".
  out += count > 0 ? "\nTotal Prompts: " + std::to_string(count) + "\n" : std::string("  No prompts configured\n");
}

// Sections come in a fixed order under fixed headings. Each append_ helper adds only its own lines
// and leaves its section empty on failure.
std::string system_info_header(framework::App& app) {
  const std::string separator(80, '=');
  std::string out;
  out += "\n" + separator + "\n";
  out += " DEBUG SESSION STARTED: " + local_time("%Y-%m-%d %H:%M:%S", false) + "\n";
  out += separator + "\n\n";

  out += "=== SYSTEM INFORMATION ===\n";
  out += "Platform: linux\n";
  out += "Architecture: " + framework::os_arch() + "\n";
  out += "App Version: " + app.config().version + "\n";
  out += "Linux Version: " + framework::os_version() + "\n";

  out += "\n=== SETTINGS ===\n";
  append_settings(app, out);
  out += "\n=== LANGUAGE ===\n";
  append_language(app, out);
  out += "\n=== GLOBAL SHORTCUT ===\n";
  append_global_shortcut(app, out);
  out += "\n=== PERMISSIONS ===\n";
  out += "Platform: Linux/X11 (XTest extension required for simulated keys)\n";
  out += "\n=== PATHS ===\n";
  append_paths(app, out);
  out += "\n=== CONFIGURED PROMPTS ===\n";
  append_prompts(app, out);

  out += "\n" + separator + "\n\n";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------

void to_json(ordered_json& out, const DebugModeResult& result) {
  out = ordered_json::object();
  // A failed or unattempted save becomes JSON null, not an absent key.
  out["saved_filename"] = result.saved_filename ? ordered_json(*result.saved_filename) : ordered_json(nullptr);
}

void debug_log(std::string_view category, std::string_view message) {
  // The flag is checked first, so nothing is formatted while debug mode is off.
  if (!is_debug_enabled()) return;
  std::string line = "[" + local_time("%Y-%m-%d %H:%M:%S", true) + "] [";
  line.append(category).append("] ").append(message).append("\n");
  // The stdout echo comes first; the file append follows and may fail without affecting it.
  std::fwrite(line.data(), 1, line.size(), stdout);
  write_to_log_file(line);
}

void init_debug_logger(framework::App& app) {
  {
    std::lock_guard lock(path_mutex);
    // The path is set before the flag is read, so a header written below has a destination.
    log_path = app.data_dir() / "debug.log";
  }
  bool enabled = false;
  try {
    auto value = framework::open_store(app, "settings.json")->get("DEBUG_MODE_ENABLED");
    // Only a JSON boolean true turns debug mode on; "true" as a string or the number 1 leaves it
    // off.
    enabled = value && value->is_boolean() && value->get<bool>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to load debug mode setting: %s\n", e.what());
    // Returns with the flag unchanged (off at process start), so no header is written.
    return;
  }
  // Debug mode left on across a restart: the file keeps the earlier sessions
  // and gets one more header.
  const bool was = exchange_debug_enabled(enabled);
  // A header is written only on an off-to-on change; a second call with the flag already on writes
  // none.
  if (enabled && !was) write_system_info_header(app);
}

std::optional<fs::path> user_download_dir() {
  // An unset or empty XDG entry falls back to ~/Downloads, whether or not that folder exists.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return fs::path(dir);
  if (const char* home = g_get_home_dir(); home && *home) return fs::path(home) / "Downloads";
  return std::nullopt;
}

DebugModeResult set_debug_mode(framework::App& app, bool enabled, const DownloadDirLookup& downloads) {
  // The old value comes from the same locked step as the write, so repeating a call with the same
  // value finds was == enabled and changes nothing.
  const bool was = exchange_debug_enabled(enabled);
  if (enabled && !was) {
    clear_log();  // a file that cannot be emptied still gets the header
    write_system_info_header(app);
    return {};
  }
  if (!enabled && was) {
    // The flag is already off here, so debug_log adds no lines while the file is being copied.
    auto saved = save_log_copy(downloads);
    // A failed copy leaves the log unemptied so its content is kept; the flag stays off.
    if (!saved.filename) {
      std::fprintf(stderr, "Failed to save debug log: %s\n", saved.reason.c_str());
      return {};
    }
    // The log is emptied only after a synced copy exists.
    clear_log();
    return {std::move(saved.filename)};
  }
  return {};
}

std::optional<std::string> clear_debug_log() {
  // On success, and only while debug mode is on, "Debug log cleared" becomes the first line of the
  // emptied file; if the file was missing, that write creates it.
  if (auto error = clear_log()) return error;
  debug_log("DEBUG", "Debug log cleared");
  return std::nullopt;
}

std::optional<std::string> get_debug_log_path() {
  auto path = get_log_path();
  if (!path) return std::nullopt;
  return lossy_utf8(path->string());
}

std::string get_debug_log_contents() {
  auto path = get_log_path();
  if (!path) throw std::runtime_error(kNoLogPath);
  std::error_code ignored;
  // A missing file is not an error: it returns the kNoLogYet hint as the text.
  if (!fs::exists(*path, ignored)) return kNoLogYet;
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error("Failed to read log file: " + error_text(errno));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Failed to read log file: " + error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // The whole file is checked; embedded NULs pass, as in is_valid_utf8.
  if (!is_valid_utf8(text)) throw std::runtime_error("Failed to read log file: stream did not contain valid UTF-8");
  return text;
}

void write_frontend_log(std::string_view category, std::string_view message) {
  // For example, category "ui" logs the line under "[TS:ui]".
  debug_log("TS:" + std::string(category), message);
}

void write_system_info_header(framework::App& app) {
  // The header goes straight to the file, even while the flag is off, with no timestamp and no
  // stdout echo; only the line that follows depends on the flag.
  write_to_log_file(system_info_header(app));
  debug_log("DEBUG", "Debug mode enabled - system info logged");
}

std::string executable_location_line(const fs::path& executable) {
  const std::string text = lossy_utf8(executable.string());
  // rfind(prefix, 0) == 0 tests the start: /usr/bin/x gives OK, /home/u/Downloads/x gives WARNING,
  // and /home/u/bin/x gives Other (/home/u/bin).
  if (text.rfind("/usr/", 0) == 0 || text.rfind("/opt/", 0) == 0) return "Location: OK (installed)";
  if (text.find("/Downloads/") != std::string::npos) {
    return "Location: WARNING (Downloads folder - should be installed)";
  }
  return "Location: Other (" + lossy_utf8(executable.parent_path().string()) + ")";
}

std::string get_system_debug_info(framework::App& app, const platform::AccessibilityTrust& trust) {
  std::string out = std::string("Accessibility Permission: ") + (trust.is_trusted() ? "Granted" : "Not Granted") + "\n";
  out += "App Data Directory: " + lossy_utf8(app.data_dir().string()) + "\n";
  return out;
}

std::string get_system_debug_info(framework::App& app) {
  // A new X11 trust object is made on every call.
  return get_system_debug_info(app, *platform::make_x11_accessibility_trust());
}

void install_debug_commands(framework::App& app) {
  using framework::CommandContext;
  using framework::CommandError;
  auto& table = app.app_commands();
  table.set_body("write_frontend_log", [](const CommandContext& ctx) -> ordered_json {
    write_frontend_log(ctx.args.text("category"), ctx.args.text("message"));
    return nullptr;
  });
  table.set_body("set_debug_mode", [](const CommandContext& ctx) -> ordered_json {
    // Uses the default download lookup. The result converts through to_json into
    // {"saved_filename": name or null}.
    return set_debug_mode(ctx.app, ctx.args.boolean("enabled"));
  });
  table.set_body("clear_debug_log", [](const CommandContext&) -> ordered_json {
    // The error text from clear_log reaches the page as the CommandError message.
    if (auto error = clear_debug_log()) throw CommandError(*error);
    return nullptr;
  });
  table.set_body("get_debug_log_path", [](const CommandContext&) -> ordered_json {
    auto path = get_debug_log_path();
    return path ? ordered_json(*path) : ordered_json(nullptr);
  });
  // Its failures reach the page as their text through the dispatcher.
  table.set_body("get_debug_log_contents",
                 [](const CommandContext&) -> ordered_json { return get_debug_log_contents(); });
  table.set_body("get_system_debug_info",
                 [](const CommandContext& ctx) -> ordered_json { return get_system_debug_info(ctx.app); });
}

}  // namespace brevano
