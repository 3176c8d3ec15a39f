/*
 * Opens the prompt for a shortcut or command. It remembers the focused window, captures the
 * selection by simulating a copy and watching the clipboard change counter, then puts the user's
 * text back. The payload is then stored in a process-wide slot before the prompt window or minimal
 * indicator comes up and open_prompt is emitted. run_prompt_opening works only through
 * OpeningDeps, while AppOpeningHost and GtkClipboardText bind it to the running app. Openings must
 * run off the main thread, because their clipboard and window work is handed to that thread and
 * awaited.
 */
#include "prompt_window.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "accessibility.h"
#include "copy_paste.h"
#include "debug_logger.h"
#include "focus.h"
#include "framework/bridge/commands.h"
#include "framework/clipboard.h"
#include "framework/main_thread.h"
#include "framework/windows.h"
#include "macos_window.h"
#include "minimal_indicator.h"

namespace brevano {
namespace {

using namespace std::chrono_literals;
using framework::CommandError;
using Millis = std::chrono::milliseconds;

// Wait after posting the copy before polling starts. Together with 20 polls of 10 ms, the copy
// gets about 250 ms to reach the clipboard.
constexpr Millis kCopySettle = 50ms;
constexpr Millis kPollInterval = 10ms;
constexpr int kMaxPollAttempts = 20;
// Pause before the user's text is written back.
constexpr Millis kRestoreDelay = 10ms;
// How long a restore waits for the change counter to see our own write, so
// the next opening's baseline already includes it.
constexpr int kRestoreSettleAttempts = 10;
// Pause between destroying and recreating the prompt window on restart.
constexpr Millis kRestartPause = 100ms;

// Renders a bool the way the debug log prints flags.
const char* flag(bool value) { return value ? "true" : "false"; }

// JSON-quotes text for the debug log. Invalid UTF-8 is replaced rather than thrown on, so logging
// a context cannot fail.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --- Reading the context ----------------------------------------------------------

std::string read_prompt_id(const nlohmann::json& value) {
  // Throws with the mismatch description for anything but a JSON string; no other type is
  // converted.
  if (!value.is_string()) throw std::runtime_error(framework::describe_mismatch(value, "a string"));
  return value.get<std::string>();
}

bool read_flag(const nlohmann::json& value) {
  // Only a JSON boolean is accepted; numbers and strings such as "true" throw.
  if (!value.is_boolean()) throw std::runtime_error(framework::describe_mismatch(value, "a boolean"));
  return value.get<bool>();
}

// --- The capture ---------------------------------------------------------------------

struct Capture {
  std::string content;  // the selection, else the old clipboard text, else empty
  // True only when polling saw the counter move and then read non-empty text.
  bool clipboard_changed = false;
  // Also false when the check was skipped because selected text was not wanted.
  bool accessibility_ok = false;
  // Polls made: 0 when no copy was posted, at most 20 otherwise.
  int poll_attempts = 0;
};

// Elapsed milliseconds on the injected clock, truncated toward zero.
long long millis_since(platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Millis>(clock.now() - start).count();
}

// Writes the user's text back and waits until the change counter has seen
// that write.
void restore_clipboard(const OpeningDeps& deps, const std::string& old_text) {
  auto& clock = *deps.platform.clock;
  auto& changes = *deps.platform.clipboard_changes;
  clock.sleep_for(kRestoreDelay);
  // The count is read before the write, so the loop below can tell when the write itself has been
  // seen. It gives up after 10 polls, about 100 ms.
  const auto before = changes.change_count();
  // A failed write returns at once, without waiting.
  if (!deps.clipboard.write_text(old_text)) return;
  debug_log("CLIPBOARD", "Restored original clipboard content");
  for (int attempt = 0; attempt < kRestoreSettleAttempts && changes.change_count() == before; ++attempt) {
    clock.sleep_for(kPollInterval);
  }
}

// The capture: the user's clipboard text, the simulated copy, the watch on
// the change counter, and putting the user's text back. Openings run this one
// at a time, so one opening never takes another's
// copied selection for the user's clipboard text.
Capture capture_selection(const OpeningDeps& deps, bool should_try_selected_text) {
  auto& clock = *deps.platform.clock;
  auto& changes = *deps.platform.clipboard_changes;
  // The guard is held until return, so it also covers the restore at the end.
  std::lock_guard serial(deps.capture_lock);

  // Nullopt when the clipboard has no text or the read failed; the content then starts empty.
  const auto old_text = deps.clipboard.read_text();
  debug_log("CLIPBOARD", "Old clipboard length: " + std::to_string(old_text ? old_text->size() : 0) + " chars");
  Capture capture;
  capture.content = old_text.value_or("");

  // Without a copy the content is the user's clipboard text, and there is nothing to restore.
  if (!should_try_selected_text) {
    debug_log("CLIPBOARD", "Skipping selected text capture - use_selected_text is false");
    return capture;
  }
  const auto asked = clock.now();
  capture.accessibility_ok = is_accessibility_trusted(deps.platform);
  debug_log("ACCESSIBILITY", std::string("Permission check: ") + flag(capture.accessibility_ok) + " (took " +
                                 std::to_string(millis_since(clock, asked)) + "ms)");
  // Without accessibility trust no copy is posted, so the clipboard is never touched.
  if (!capture.accessibility_ok) {
    debug_log("ACCESSIBILITY", "Skipping copy simulation - no accessibility permission");
    return capture;
  }

  // The baseline is read before the copy is posted: a copy that lands at
  // once must still count as a change, or its selection would stay on the
  // clipboard in place of the user's text.
  const auto baseline = changes.change_count();
  const auto copy_start = clock.now();
  // An error from post_copy ends the opening with a CommandError; no restore is attempted.
  if (auto error = deps.host.post_copy()) throw CommandError(*error);
  clock.sleep_for(kCopySettle);
  debug_log("CLIPBOARD", "simulate_copy dispatched (took " + std::to_string(millis_since(clock, copy_start)) +
                             "ms including 50ms sleep)");

  const auto poll_start = clock.now();
  while (true) {
    // The sleep comes before each check. A change to empty text does not end the loop, which then
    // runs on to the 20th attempt.
    clock.sleep_for(kPollInterval);
    ++capture.poll_attempts;
    if (changes.change_count() != baseline) {
      auto text = deps.clipboard.read_text();
      if (text && !text->empty()) {
        capture.content = std::move(*text);
        capture.clipboard_changed = true;
        debug_log("CLIPBOARD", "Clipboard changed after " + std::to_string(capture.poll_attempts) + " attempts (" +
                                   std::to_string(millis_since(clock, poll_start)) +
                                   "ms). New content length: " + std::to_string(capture.content.size()) + " chars");
        break;
      }
    }
    // Twenty attempts: with the 50 ms settle this is about 250 ms after the copy was posted.
    if (capture.poll_attempts >= kMaxPollAttempts) {
      debug_log("CLIPBOARD", "TIMEOUT after " + std::to_string(capture.poll_attempts) + " attempts (" +
                                 std::to_string(millis_since(clock, poll_start)) + "ms). Using old clipboard.");
      std::printf("Timeout waiting for clipboard update, using old clipboard\n");
      break;
    }
  }

  // Besides a captured selection that differs from the user's text, a copy
  // that put something other than text there (the counter moved, nothing
  // was captured) has replaced the user's text too: put it back as well.
  const bool replaced_without_text = !capture.clipboard_changed && changes.change_count() != baseline;
  // With no old text nothing is restored. Old "abc" with selection "xyz" is restored. A copy that
  // yields "abc" again moves the counter but matches the old text, so there is no restore.
  if (old_text && (*old_text != capture.content || replaced_without_text)) restore_clipboard(deps, *old_text);
  return capture;
}

// The active window, remembered for the later restore unless it is
// our own prompt window or indicator (a second opening from there must not
// make the paste go back to ourselves).
void remember_previous_window(const OpeningDeps& deps) {
  // Read before the capture and before any window is shown, so the prompt window's own focus is
  // not what gets stored.
  auto info = capture_focused_window(deps.platform);
  debug_log("SHORTCUT", "Previous window captured: " + debug_string(info));
  // Only a window found to be ours keeps the earlier entry; a lookup that cannot decide counts as
  // not ours.
  if (info.window && deps.host.is_own_prompt_window(*info.window)) {
    debug_log("SHORTCUT", "The active window is our own prompt window; keeping the earlier previous window");
    return;
  }
  // Without an AppState the captured window is only logged.
  if (deps.app_state) {
    std::lock_guard lock(deps.app_state->mutex);
    deps.app_state->previous_window = std::move(info);
  }
}

// A failed emit is reported, never fatal: the page can still take the
// payload from the slot.
void emit_payload(const OpeningDeps& deps, const OpenPromptPayload& payload, bool created, bool minimal) {
  try {
    deps.host.emit_open_prompt(payload);
    // A window created by this opening gets the event without this log line.
    if (!created) {
      debug_log("EVENT", minimal ? "Emitted open_prompt event to hidden prompt window (minimal mode)"
                                 : "Emitted open_prompt event to window");
    }
  } catch (const std::exception& e) {
    const std::string text = std::string("Failed to emit open_prompt event: ") + e.what();
    std::fprintf(stderr, "%s\n", text.c_str());
    // For a newly created window in minimal mode the failure goes to stderr only.
    if (!(created && minimal)) debug_log("ERROR", text);
  }
}

void bring_up_windows(const OpeningDeps& deps, const OpenPromptPayload& payload) {
  auto& host = deps.host;
  // Minimal mode never shows the prompt window; a missing one is still created (and left hidden)
  // before the event is emitted.
  if (payload.minimal_mode) {
    debug_log("MINIMAL", "Running in minimal mode — showing indicator, keeping prompt window hidden");
    try {
      // A failure to show the indicator is printed, and the opening goes on.
      host.show_minimal_indicator();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to show minimal indicator: %s\n", e.what());
    }
    bool created = false;
    if (!host.prompt_window_exists()) {
      // Unlike emit failures, exceptions from creating or showing the window propagate and end the
      // opening.
      host.create_prompt_window();
      created = true;
    }
    emit_payload(deps, payload, created, true);
    return;
  }
  bool created = false;
  // An existing window is only shown and focused; a new one is created first, which also prewarms
  // and hides it.
  if (host.prompt_window_exists()) {
    debug_log("WINDOW", "Found existing prompt window");
    std::printf("we found the prompt window!\n");
    host.show_and_focus_prompt_window();
    debug_log("WINDOW", "Window shown and focused");
  } else {
    std::fprintf(stderr, "Prompt window not found, creating it\n");
    debug_log("WINDOW", "Prompt window not found, creating new one");
    host.create_prompt_window();
    host.show_and_focus_prompt_window();
    created = true;
  }
  emit_payload(deps, payload, created, false);
}

// --- The application's side of an opening -------------------------------------------

class GtkClipboardText : public ClipboardText {
 public:
  // Any exception from the framework read becomes nullopt, the same as no text on the clipboard.
  std::optional<std::string> read_text() override {
    try {
      return framework::read_clipboard_text();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Returns false instead of throwing; restore_clipboard then skips its wait.
  bool write_text(const std::string& text) override {
    try {
      framework::write_clipboard_text(text);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

class AppOpeningHost : public OpeningHost {
 public:
  AppOpeningHost(framework::App& app, platform::Platform& platform) : app_(app), platform_(platform) {}

  // Nullopt on success, otherwise the error text from post_copy_job on the platform.
  std::optional<std::string> post_copy() override { return post_copy_job(platform_); }

  bool is_own_prompt_window(const platform::WindowRef& window) override {
    // A known pid that differs from ours rules the window out without a trip to the main thread.
    // An unknown pid falls through to comparing native window ids.
    if (window.pid && *window.pid != static_cast<std::int32_t>(getpid())) return false;
    try {
      // Runs on the main thread and is awaited. A match with the prompt window or with the minimal
      // indicator both count as ours.
      return framework::run_on_main_wait([this, id = window.id] {
        for (const char* label : {kPromptWindowLabel, kMinimalIndicatorLabel}) {
          auto* handle = app_.windows() ? app_.windows()->find(label) : nullptr;
          if (handle && native_window_id(handle->window) == id) return true;
        }
        return false;
      });
    } catch (const framework::MainLoopGone&) {
      return false;
    }
  }

  bool prompt_window_exists() override { return framework::window_exists(app_, kPromptWindowLabel); }
  void create_prompt_window() override { brevano::create_prompt_window(app_, "prompt.html"); }
  void show_and_focus_prompt_window() override {
    // The error text comes back as a value and is thrown as CommandError, which ends the opening.
    if (auto error = show_and_focus_window(app_)) throw CommandError(*error);
  }
  void show_minimal_indicator() override {
    // Same rule as the show above: an error ends the opening as a CommandError.
    if (auto error = brevano::show_minimal_indicator(app_)) throw CommandError(*error);
  }
  void emit_open_prompt(const OpenPromptPayload& payload) override {
    // The ordered JSON keeps the field order of to_json in the emitted event.
    app_.emit("open_prompt", nlohmann::json(to_json(payload)));
  }

 private:
  framework::App& app_;
  platform::Platform& platform_;
};

// Nullptr when the windowing layer is not ready or no prompt window exists.
GtkWindow* find_prompt_window(framework::App& app) {
  auto* handle = app.windows() ? app.windows()->find(kPromptWindowLabel) : nullptr;
  return handle ? handle->window : nullptr;
}

// Prints only an actual error; nullopt prints nothing.
void print_failure(const char* what, const std::optional<std::string>& error) {
  if (error) std::fprintf(stderr, "%s: %s\n", what, error->c_str());
}

framework::WindowOptions prompt_window_options(const std::string& page) {
  framework::WindowOptions options;
  options.label = kPromptWindowLabel;
  options.page = page;
  options.title = "Prompt";
  // Starts at 700 by 62; the minimum height equals the starting height.
  options.width = 700;
  options.height = 62;
  options.min_width = 650;
  options.min_height = 62;
  options.resizable = true;  // for GTK only; the user cannot (set_window_functions)
  options.center = true;
  // No overlay title bar on X11: an undecorated window, and the page draws
  // its own rounded, translucent panel.
  options.decorated = false;
  // Transparent, so the page's translucent panel shows through.
  options.transparent = true;
  options.skip_taskbar = true;
  options.keep_above = true;
  options.sticky = true;
  // Utility hint, together with skip_taskbar, keep_above and sticky, keeps the prompt above other
  // windows on every desktop and out of the taskbar.
  options.type_hint = GDK_WINDOW_TYPE_HINT_UTILITY;
  return options;
}

}  // namespace

// --- Records ------------------------------------------------------------------------------

PromptContext prompt_context_from_json(const nlohmann::json& value) {
  // Fields not given in the JSON keep the defaults of PromptContext.
  PromptContext context;
  // The array form is positional: prompt_id, use_selected_text, minimal_mode,
  // include_clipboard_fallback. ["p1", true] sets the first two and leaves the rest at their
  // defaults.
  if (value.is_array()) {
    // An empty array or one with more than four elements is rejected.
    if (value.empty() || value.size() > 4) {
      throw std::runtime_error("invalid length " + std::to_string(value.size()) +
                               ", expected struct PromptContext with 1 to 4 elements");
    }
    context.prompt_id = read_prompt_id(value[0]);
    if (value.size() > 1) context.use_selected_text = read_flag(value[1]);
    if (value.size() > 2) context.minimal_mode = read_flag(value[2]);
    if (value.size() > 3) context.include_clipboard_fallback = read_flag(value[3]);
    return context;
  }
  // The object form needs prompt_id; every other field is optional, and unknown fields are
  // ignored.
  if (!value.is_object()) throw std::runtime_error(framework::describe_mismatch(value, "struct PromptContext"));
  if (!value.contains("prompt_id")) throw std::runtime_error("missing field `prompt_id`");
  context.prompt_id = read_prompt_id(value["prompt_id"]);
  if (value.contains("use_selected_text")) context.use_selected_text = read_flag(value["use_selected_text"]);
  if (value.contains("minimal_mode")) context.minimal_mode = read_flag(value["minimal_mode"]);
  if (value.contains("include_clipboard_fallback")) {
    context.include_clipboard_fallback = read_flag(value["include_clipboard_fallback"]);
  }
  return context;
}

framework::ArgSpec prompt_context_arg(std::string key) {
  auto argument = framework::any_arg(std::move(key), true);
  argument.record_name = "struct PromptContext";
  // Validation only parses, so that a bad record throws; the parsed value is discarded.
  argument.validate_record = [](const nlohmann::json& value) { prompt_context_from_json(value); };
  return argument;
}

std::string debug_string(const std::optional<PromptContext>& context) {
  // Debug text in the form None or Some(PromptContext { prompt_id: "p1", ... }).
  if (!context) return "None";
  return "Some(PromptContext { prompt_id: " + quoted(context->prompt_id) +
         ", use_selected_text: " + flag(context->use_selected_text) + ", minimal_mode: " + flag(context->minimal_mode) +
         ", include_clipboard_fallback: " + flag(context->include_clipboard_fallback) + " })";
}

std::string debug_string(const PreviousWindowInfo& info) {
  std::string pid = info.pid ? "Some(" + std::to_string(*info.pid) + ")" : "None";
  std::string window = "None";
  if (info.window) {
    char id[32];
    // The window id is printed in hex; id 255 prints as 0xff.
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(info.window->id));
    window = std::string("Some(WindowRef { id: ") + id + ", wm_class: " + quoted(info.window->wm_class) + " })";
  }
  return "PreviousWindowInfo { pid: " + pid + ", window: " + window + " }";
}

// Keys keep this order in the emitted event and in the result of take_pending_prompt.
nlohmann::ordered_json to_json(const OpenPromptPayload& payload) {
  return {{"prompt_id", payload.prompt_id},
          {"source", payload.source},
          {"content", payload.content},
          {"content_source", payload.content_source},
          {"minimal_mode", payload.minimal_mode}};
}

void PendingPromptSlot::replace(OpenPromptPayload payload) {
  std::lock_guard lock(mutex_);
  // Only the latest payload is kept: a payload not yet taken is overwritten.
  payload_ = std::move(payload);
}

std::optional<OpenPromptPayload> PendingPromptSlot::take() {
  std::lock_guard lock(mutex_);
  // Empties the slot, so each payload is handed out once; a second take gives nullopt.
  return std::exchange(payload_, std::nullopt);
}

PendingPromptSlot& pending_prompt() {
  // Function-local static, created on first use and shared by every opening and by the
  // take_pending_prompt command.
  static PendingPromptSlot slot;
  return slot;
}

std::unique_ptr<ClipboardText> make_gtk_clipboard_text() { return std::make_unique<GtkClipboardText>(); }

// --- Openings ------------------------------------------------------------------------------

void run_prompt_opening(const OpeningDeps& deps, const std::optional<PromptContext>& context) {
  auto& clock = *deps.platform.clock;
  const auto start = clock.now();
  debug_log("SHORTCUT", "=== open_prompt_window called ===");
  debug_log("SHORTCUT", "Context: " + debug_string(context));

  remember_previous_window(deps);

  OpenPromptPayload payload;
  // No context, or an empty prompt_id, makes this a manual opening.
  payload.prompt_id = context ? context->prompt_id : "";
  payload.source = payload.prompt_id.empty() ? "manual" : "clipboard";
  debug_log("SHORTCUT", "prompt_id='" + payload.prompt_id + "', source='" + payload.source + "'");
  // A manual opening always tries the selection; a prompt opening does so only when
  // use_selected_text is set.
  const bool should_try_selected_text = payload.prompt_id.empty() || (context && context->use_selected_text);
  const bool include_clipboard_fallback = context && context->include_clipboard_fallback;
  debug_log("SHORTCUT", std::string("include_clipboard_fallback=") + flag(include_clipboard_fallback));
  debug_log("SHORTCUT", std::string("should_try_selected_text=") + flag(should_try_selected_text));

  const auto capture = capture_selection(deps, should_try_selected_text);

  // A manual opening drops the old clipboard text unless a selection was captured or the fallback
  // was asked for. Manual with no selection and no fallback gives empty content and an empty
  // content_source.
  const bool keep_empty = payload.source == "manual" && !capture.clipboard_changed && !include_clipboard_fallback;
  payload.content = keep_empty ? "" : capture.content;
  // content_source is empty for empty content, "selection" when a copy was captured, else
  // "clipboard".
  payload.content_source = payload.content.empty() ? "" : capture.clipboard_changed ? "selection" : "clipboard";
  payload.minimal_mode = context && context->minimal_mode;
  debug_log("PAYLOAD", "Final payload: prompt_id='" + payload.prompt_id + "', source='" + payload.source +
                           "', content_length=" + std::to_string(payload.content.size()) +
                           ", clipboard_changed=" + flag(capture.clipboard_changed) +
                           ", accessibility_ok=" + flag(capture.accessibility_ok) +
                           ", poll_attempts=" + std::to_string(capture.poll_attempts) +
                           ", minimal_mode=" + flag(payload.minimal_mode) +
                           ", include_clipboard_fallback=" + flag(include_clipboard_fallback) +
                           ", total_time=" + std::to_string(millis_since(clock, start)) + "ms");

  // Stored before any window comes up, so a page that loads late can still take the payload from
  // the slot.
  deps.pending.replace(payload);
  debug_log("PAYLOAD", "Stored payload in PENDING_PROMPT");

  bring_up_windows(deps, payload);
  debug_log("SHORTCUT", "=== open_prompt_window completed ===");
}

void open_prompt_window(framework::App& app, const std::optional<PromptContext>& context) {
  // The opening waits for the main thread (clipboard, windows): from there it
  // would wait for itself.
  if (framework::is_main_thread()) throw std::logic_error("a prompt opening must not run on the main thread");
  auto& platform = platform_of(app);
  // One lock for the whole process, handed to every opening through OpeningDeps.
  static std::mutex capture_lock;
  // The clipboard and host live on this stack frame; the opening runs to completion here, so they
  // outlive it.
  GtkClipboardText clipboard;
  AppOpeningHost host(app, platform);
  // app_state is null when the app holds no AppState, and the previous window is then not stored.
  OpeningDeps deps{platform, clipboard, host, pending_prompt(), app.state().try_get<AppState>(), capture_lock};
  run_prompt_opening(deps, context);
}

// --- The prompt window ------------------------------------------------------------------

namespace {

// The page of the prompt window does its work while the window is hidden
// (a minimal-mode run streams, waits 50 ms and pastes with the window never
// shown), so its timers must not be stretched the way a hidden page's are.
void keep_timers_running_when_hidden(WebKitWebView* view) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  // Builds without WebKitGTK 2.42 take the other branch and leave timer throttling as it is.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Every feature with that identifier is switched off; the list is released after the loop.
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
#else
  (void)view;
#endif
}

}  // namespace

void create_prompt_window(framework::App& app, const std::string& page) {
  // Creation is awaited, so the window exists before the preparation below is posted.
  framework::run_on_main_wait([&app, &page] {
    if (!app.windows()) throw std::runtime_error("the windowing layer is not ready");
    const auto options = prompt_window_options(page);
    // Moving only: no resizing, minimising, maximising or closing by the user.
    auto& handle = app.windows()->create(options);
    set_window_functions(handle.window, GDK_FUNC_MOVE);
    keep_timers_running_when_hidden(handle.view);
  });
  // The preparation runs on the main thread after this call returns, also
  // when it is made there; the hide below reaches the window after it.
  bool posted = framework::run_on_main([&app] {
    GtkWindow* window = find_prompt_window(app);
    // If the window is gone by the time this runs, the preparation does nothing.
    if (!window) return;
    print_failure("Failed to apply vibrancy", apply_background_effect(window));
    print_failure("Failed to configure prompt window for fullscreen",
                  configure_prompt_window_macos(window, app_screens(app)));
    // One show without focus, so the first real show finds the window mapped
    // once and its page drawn.
    print_failure("Failed to prewarm prompt window", show_window_without_focus(window));
    gtk_widget_hide(GTK_WIDGET(window));
  });
  // run_on_main returning false means the main loop is gone; that is thrown with the text of
  // MainLoopGone.
  if (!posted) throw std::runtime_error(framework::MainLoopGone().what());
  print_failure("Failed to hide prompt window after creation",
                framework::window_request(app, kPromptWindowLabel, framework::WindowRequest::Hide));
}

std::optional<std::string> show_and_focus_window(framework::App& app) {
  // The work is only posted, not awaited. Nullopt therefore means the request was queued, and
  // failures inside are printed rather than returned.
  bool posted = framework::run_on_main([&app] {
    GtkWindow* window = find_prompt_window(app);
    if (!window) return;
    print_failure("Failed to configure prompt window for fullscreen",
                  configure_prompt_window_macos(window, app_screens(app)));
    print_failure("Failed to show prompt window",
                  framework::window_request(app, kPromptWindowLabel, framework::WindowRequest::Show));
    print_failure("Failed to focus prompt window",
                  framework::window_request(app, kPromptWindowLabel, framework::WindowRequest::SetFocus));
  });
  if (!posted) return std::string(framework::MainLoopGone().what());
  return std::nullopt;
}

// Destroys any existing prompt window on the main thread, waits 100 ms and creates a fresh one.
// Any exception comes back as the error text.
std::optional<std::string> restart_prompt_window(framework::App& app) {
  if (framework::window_exists(app, kPromptWindowLabel)) {
    std::printf("Destroying existing prompt window for restart\n");
    try {
      framework::run_on_main_wait([&app] { app.windows()->destroy(kPromptWindowLabel); });
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }
  std::this_thread::sleep_for(kRestartPause);
  std::printf("Recreating prompt window\n");
  try {
    create_prompt_window(app, "prompt.html");
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void install_prompt_window_commands(framework::App& app) {
  using framework::CommandContext;
  using json = nlohmann::ordered_json;
  auto& table = app.app_commands();
  table.set_body("open_prompt_window", [](const CommandContext& ctx) -> json {
    // A null context argument means a manual opening.
    const auto record = ctx.args.record("context");
    std::optional<PromptContext> context;
    if (!record.is_null()) context = prompt_context_from_json(record);
    // The whole opening runs inside the command. open_prompt_window throws if the command runs on
    // the main thread.
    open_prompt_window(ctx.app, context);
    return nullptr;
  });
  table.set_body("take_pending_prompt", [](const CommandContext&) -> json {
    // Returns the stored payload once, then null until the next opening stores another.
    if (auto payload = pending_prompt().take()) return to_json(*payload);
    return nullptr;
  });
  table.set_body("restart_prompt_window", [](const CommandContext& ctx) -> json {
    // Errors from the restart reach the page as a CommandError.
    if (auto error = restart_prompt_window(ctx.app)) throw CommandError(*error);
    return nullptr;
  });
  table.set_body("show_minimal_indicator", [](const CommandContext& ctx) -> json {
    if (auto error = show_minimal_indicator(ctx.app)) throw CommandError(*error);
    return nullptr;
  });
  table.set_body("hide_minimal_indicator", [](const CommandContext& ctx) -> json {
    if (auto error = hide_minimal_indicator(ctx.app)) throw CommandError(*error);
    return nullptr;
  });
  table.set_body("show_minimal_indicator_error", [](const CommandContext& ctx) -> json {
    show_minimal_indicator_error(ctx.app);
    return nullptr;
  });
  table.set_body("cancel_minimal_mode", [](const CommandContext& ctx) -> json {
    cancel_minimal_mode(ctx.app);
    return nullptr;
  });
}

}  // namespace brevano
