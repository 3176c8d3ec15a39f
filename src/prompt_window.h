// The prompt window and the prompt opening that brings it up.
//
// An opening remembers the window that had the focus, copies that window's
// selection by a simulated copy while watching the clipboard's change
// counter, puts the user's clipboard text back, stores the resulting payload
// in the pending-prompt slot, shows the prompt window (or, in minimal mode,
// the indicator) and emits "open_prompt" with the payload.
//
// Threads: an opening runs on a worker thread and blocks only that thread
// while it waits; the copy keystroke is posted to the main thread and not
// waited for. Window work is posted to the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/bridge/args.h"
#include "lib.h"
#include "platform/platform.h"

namespace brevano {

inline constexpr const char* kPromptWindowLabel = "prompt";

// --- Records ----------------------------------------------------------------

// What a caller asks of an opening.
struct PromptContext {
  std::string prompt_id;  // empty: no prompt, the input view opens
  bool use_selected_text = true;
  bool minimal_mode = false;
  bool include_clipboard_fallback = false;
  bool operator==(const PromptContext&) const = default;
};

// Reads the object form (keys not in the record are ignored) or the array
// form [prompt_id, use_selected_text?, minimal_mode?, include_clipboard_fallback?].
// Throws std::runtime_error with the reason: a missing or non-text prompt_id,
// a flag that is present but not a boolean (null included), an array of no
// or more than four elements, or a value of another type.
PromptContext prompt_context_from_json(const nlohmann::json& value);

// The optional `context` argument of `open_prompt_window`: either form,
// checked by prompt_context_from_json; a key given twice is refused.
framework::ArgSpec prompt_context_arg(std::string key);

// Debug renderings for the log: "None", or "Some(PromptContext { ... })".
std::string debug_string(const std::optional<PromptContext>& context);
std::string debug_string(const PreviousWindowInfo& info);

// What an opening hands to the prompt window page.
struct OpenPromptPayload {
  std::string prompt_id;
  std::string source;          // "clipboard": run prompt_id at once; "manual": show the input view
  std::string content;         // the text for the page
  std::string content_source;  // "", "selection" or "clipboard"
  bool minimal_mode = false;
  bool operator==(const OpenPromptPayload&) const = default;
};

// {prompt_id, source, content, content_source, minimal_mode} in that order.
nlohmann::ordered_json to_json(const OpenPromptPayload& payload);

// The pending-prompt slot: at most one payload, for a page that starts after
// the opening's event went out.
class PendingPromptSlot {
 public:
  // Replaces any earlier payload.
  void replace(OpenPromptPayload payload);
  // Takes the payload out, leaving the slot empty.
  std::optional<OpenPromptPayload> take();

 private:
  std::mutex mutex_;
  std::optional<OpenPromptPayload> payload_;
};

// The process's slot, created on first use.
PendingPromptSlot& pending_prompt();

// --- What an opening uses -----------------------------------------------------

// Plain-text clipboard access, so openings can be run against a fake.
class ClipboardText {
 public:
  virtual ~ClipboardText() = default;
  // nullopt when the clipboard holds no text or cannot be read.
  virtual std::optional<std::string> read_text() = 0;
  // false when the text could not be written.
  virtual bool write_text(const std::string& text) = 0;
};

// The framework's GTK clipboard (not from the main thread: it waits for it).
std::unique_ptr<ClipboardText> make_gtk_clipboard_text();

// The application side of an opening: windows, events and the main thread.
class OpeningHost {
 public:
  virtual ~OpeningHost() = default;
  // Posts the simulated copy to the main thread without waiting for it (it
  // goes to whichever window is active when it runs); answers the error text
  // when it cannot be posted.
  virtual std::optional<std::string> post_copy() = 0;
  // True for our own prompt window and indicator.
  virtual bool is_own_prompt_window(const platform::WindowRef& window) = 0;
  virtual bool prompt_window_exists() = 0;
  // These throw with the reason.
  virtual void create_prompt_window() = 0;
  virtual void show_and_focus_prompt_window() = 0;
  virtual void show_minimal_indicator() = 0;
  virtual void emit_open_prompt(const OpenPromptPayload& payload) = 0;
};

struct OpeningDeps {
  platform::Platform& platform;
  ClipboardText& clipboard;
  OpeningHost& host;
  PendingPromptSlot& pending;
  AppState* app_state;       // null when not managed: the focus is then not remembered
  std::mutex& capture_lock;  // one per process: openings capture one at a time
};

// --- Openings -------------------------------------------------------------------

// One opening. Worker thread. Throws framework::CommandError (or another
// std::exception) with the text the caller receives when the copy cannot be
// posted or the prompt window cannot be created or shown.
//
// Beyond the plain routine: the clipboard's change counter is read before
// the copy is posted (a fast copy is never missed and its selection never
// left on the clipboard); the capture, from reading the user's clipboard to
// putting it back, runs for one opening at a time; and an opening while our
// own prompt window or indicator is active keeps the window remembered
// earlier, so a later paste still goes to the user's application.
void run_prompt_opening(const OpeningDeps& deps, const std::optional<PromptContext>& context);

// The opening with the application's platform, clipboard and windows: the
// body of `open_prompt_window`, also called by shortcut and tray tasks.
// Worker thread only.
void open_prompt_window(framework::App& app, const std::optional<PromptContext>& context);

// --- The prompt window --------------------------------------------------------

// Builds the window hidden with its native set-up; it stays hidden and its
// page keeps running. Any thread. Throws with the reason.
void create_prompt_window(framework::App& app, const std::string& page);

// Centres the window on the pointer's monitor, shows it and gives it the
// focus. Answers once posted to the main thread; the error text when it
// cannot be posted.
std::optional<std::string> show_and_focus_window(framework::App& app);

// Destroys the prompt window, waits 100 ms, and creates it anew with a freshly
// loaded page. Worker thread. Answers the error text.
std::optional<std::string> restart_prompt_window(framework::App& app);

// Installs the bodies of open_prompt_window, take_pending_prompt,
// restart_prompt_window and the four minimal-indicator commands.
void install_prompt_window_commands(framework::App& app);

}  // namespace brevano
