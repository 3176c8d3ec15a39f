// The switchable debug log: timestamped lines on standard output and in
// `debug.log` of the data directory while debug mode (`DEBUG_MODE_ENABLED` of
// settings.json) is on.
//
// Two process-wide values, each behind its own short lock: the debug-enabled
// flag (off at process start) and the path of the log file (set by
// init_debug_logger). `debug_log` may be called from any thread; every other
// function here belongs to the main thread, except get_system_debug_info.
//
// The file holds user text: it is created rw for the owner only, and each line
// reaches it in one append, so lines of concurrent writers never mix.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/accessibility.h"

namespace brevano {

// Answer of `set_debug_mode`: the file name (not the path) of the copy saved
// on switching off, when one was saved.
struct DebugModeResult {
  std::optional<std::string> saved_filename;
};
void to_json(nlohmann::ordered_json& out, const DebugModeResult& result);

// "[%Y-%m-%d %H:%M:%S.mmm] [category] message" with the local time and a
// line break, to stdout and appended to the file; nothing while debug mode is
// off. Never fails: a file that cannot be opened is reported on stderr.
void debug_log(std::string_view category, std::string_view message);

// Set-up step: the log path, then the flag from settings.json. With the flag
// on, a header is appended (the file is not emptied at start-up).
void init_debug_logger(framework::App& app);

// Where the saved copy goes: the XDG download directory, else ~/Downloads;
// nullopt when neither can be determined. The directory is never created.
std::optional<std::filesystem::path> user_download_dir();
using DownloadDirLookup = std::function<std::optional<std::filesystem::path>()>;

// Off to on: empties the file and writes the header. On to off: copies the
// file into the download directory (never replacing an existing file: a
// counter is added to the name), then empties it. Any other case changes
// nothing. Never fails: a copy that cannot be made is reported on stderr and
// answers no file name.
DebugModeResult set_debug_mode(framework::App& app, bool enabled,
                               const DownloadDirLookup& downloads = user_download_dir);

// Empties the file, then logs "Debug log cleared". Returns the error text.
std::optional<std::string> clear_debug_log();

// The log path with invalid UTF-8 replaced, or nullopt before set-up.
std::optional<std::string> get_debug_log_path();

// The text of the file (or a hint when there is none yet). Throws
// std::runtime_error with the page's error text.
std::string get_debug_log_contents();

// debug_log with the category "TS:" + category: the pages' lines.
void write_frontend_log(std::string_view category, std::string_view message);

// Appends the block describing the system, settings, shortcut, paths and
// prompts (without timestamp or stdout echo), then logs that it did. Only the
// named settings keys are printed, never whole stores.
void write_system_info_header(framework::App& app);

// The location line of the header for an executable path.
std::string executable_location_line(const std::filesystem::path& executable);

// "Accessibility Permission: Granted|Not Granted\n" and the data directory.
// Blocking (asks the X server): run it from a task.
std::string get_system_debug_info(framework::App& app);
std::string get_system_debug_info(framework::App& app, const platform::AccessibilityTrust& trust);

// Installs the bodies of write_frontend_log, set_debug_mode, clear_debug_log,
// get_debug_log_path, get_debug_log_contents and get_system_debug_info.
void install_debug_commands(framework::App& app);

}  // namespace brevano
