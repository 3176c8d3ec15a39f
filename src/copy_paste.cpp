/*
 * Sends simulated copy and paste chords. Two Keystroke rows supply the log texts and the
 * KeySynthesis member to call, and simulate_keystroke runs the same steps for either. The post job
 * functions queue a chord on the main thread and return at once, so a later failure is only
 * logged. simulate_paste_command is installed as a command body. It checks accessibility trust and
 * that the remembered previous window is active again before it posts the paste.
 */
#include "copy_paste.h"

#include <cstdio>

#include "accessibility.h"
#include "debug_logger.h"
#include "focus.h"
#include "framework/bridge/commands.h"
#include "framework/main_thread.h"

namespace brevano {
namespace {

using Millis = std::chrono::milliseconds;

// Holds one chord's texts for the debug log and error messages, plus the KeySynthesis member that
// sends it.
struct Keystroke {
  const char* category;
  const char* routine;
  const char* action;
  const char* shown_as;  // the chord as the log has always named it
  // This member is called with the window that is active at send time, which may be none.
  bool (platform::KeySynthesis::*send)(const std::optional<platform::WindowRef>&);
};

constexpr Keystroke kCopy{"COPY", "simulate_copy", "copy", "CMD+C", &platform::KeySynthesis::send_copy};
constexpr Keystroke kPaste{"PASTE", "simulate_paste", "paste", "CMD+V", &platform::KeySynthesis::send_paste};

// Counts whole milliseconds on the platform clock, truncated, so 1.9 ms elapsed reads as 1.
long long millis_since(platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Millis>(clock.now() - start).count();
}

// Each failing step returns its text at once, so no chord is sent after a failed modifier release.
std::optional<std::string> simulate_keystroke(platform::Platform& platform, const Keystroke& keystroke) {
  auto& clock = *platform.clock;
  const auto start = clock.now();
  const std::string category = keystroke.category;
  debug_log(category, std::string(keystroke.routine) + " called, taking the XTest key synthesis");
  if (!platform.keys) return std::string("Key synthesis is not available");
  debug_log(category, "Key synthesis ready (took " + std::to_string(millis_since(clock, start)) + "ms)");

  debug_log(category, "Releasing modifier keys (Alt, Control, Shift, Meta)");
  if (!platform.keys->release_modifiers()) return std::string("Failed to release the modifier keys");
  debug_log(category, "Sleeping 50ms for modifier key releases to process");
  clock.sleep_for(kModifierReleasePause);

  debug_log(category, std::string("Simulating ") + keystroke.shown_as + " keystroke");
  // The keys go to the window that is active now; its class decides whether
  // it is a terminal.
  auto target = platform.focus->active_window();
  // Calls the row's member on the key synthesis object through ->*. A false result becomes the
  // error text, for example "Failed to send the paste keystroke".
  if (!(platform.keys.get()->*keystroke.send)(target)) {
    return std::string("Failed to send the ") + keystroke.action + " keystroke";
  }
  // The total includes the kModifierReleasePause sleep.
  debug_log(category, std::string(keystroke.shown_as) + " simulated successfully (total: " +
                          std::to_string(millis_since(clock, start)) + "ms)");
  return std::nullopt;
}

std::optional<std::string> post_paste_job(platform::Platform& platform) {
  // The job holds platform by reference. Unlike the copy job, a paste failure goes to both the
  // debug log and standard error.
  bool queued = framework::run_on_main([&platform] {
    if (auto error = simulate_paste(platform)) {
      debug_log("PASTE", "ERROR: Failed to simulate paste: " + *error);
      std::fprintf(stderr, "Failed to simulate paste: %s\n", error->c_str());
    }
  });
  // A false answer from run_on_main means nothing was queued, and the error text is taken from a
  // freshly built MainLoopGone.
  if (!queued) return std::string(framework::MainLoopGone().what());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> simulate_copy(platform::Platform& platform) { return simulate_keystroke(platform, kCopy); }

std::optional<std::string> simulate_paste(platform::Platform& platform) {
  return simulate_keystroke(platform, kPaste);
}

std::optional<std::string> post_copy_job(platform::Platform& platform) {
  bool queued = framework::run_on_main([&platform] {
    if (auto error = simulate_copy(platform)) std::fprintf(stderr, "Failed to simulate copy: %s\n", error->c_str());
  });
  if (!queued) return std::string(framework::MainLoopGone().what());
  return std::nullopt;
}

nlohmann::ordered_json simulate_paste_command(framework::App& app) {
  debug_log("PASTE", "=== simulate_paste_command called ===");
  auto& platform = platform_of(app);
  // Trust is checked before the previous window is read, so an untrusted process fails without
  // touching focus state.
  const bool trusted = is_accessibility_trusted(platform);
  debug_log("PASTE", std::string("Accessibility permission: ") + (trusted ? "granted" : "denied"));
  if (!trusted) {
    debug_log("PASTE", "ERROR: " + std::string(kPasteNeedsAccessibilityText));
    throw framework::CommandError(std::string(kPasteNeedsAccessibilityText));
  }
  // The page pastes after asking for the restore, whether or not that worked;
  // a paste into whatever else is active (our own prompt window included)
  // would lose the user's text there, so the text stays on the clipboard.
  auto previous = read_previous_window(app);
  // Missing remembered-window state is reported as unavailable app state rather than as a focus
  // failure.
  if (!previous) throw framework::CommandError(std::string(kAppStateUnavailableText));
  if (!is_previous_window_active(platform, *previous)) {
    debug_log("PASTE", "ERROR: " + std::string(kPasteWithoutFocusText));
    throw framework::CommandError(std::string(kPasteWithoutFocusText));
  }
  if (auto error = post_paste_job(platform)) {
    debug_log("PASTE", "ERROR: run_on_main_thread failed: " + *error);
    throw framework::CommandError(*error);
  }
  debug_log("PASTE", "=== simulate_paste_command completed ===");
  // Answers null while the paste is still only queued.
  return nullptr;
}

void install_copy_paste_commands(framework::App& app) {
  // Replaces, by name, the placeholder body that install_app_commands gave this row.
  app.app_commands().set_body("simulate_paste_command", [](const framework::CommandContext& ctx) {
    return simulate_paste_command(ctx.app);
  });
}

}  // namespace brevano
