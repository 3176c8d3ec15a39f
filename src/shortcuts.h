// System-wide shortcuts that open the prompt window: the global shortcut, the
// global clipboard shortcut and one shortcut per saved prompt. This module
// reads what the pages stored, registers it with the global-shortcut service,
// and keeps a record of what it registered so it can unregister it later.
//
// Threads: the set-up registration runs on the main thread; the commands and
// the focus refresh run as tasks. Handlers run on the main thread and only
// start a task that calls open_prompt_window (on the key's release).
#pragma once

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.h"

namespace brevano {

// A value behind its own lock. A holder that leaves by an exception makes the
// lock unusable from then on, so a change left half done is never taken for
// a consistent value.
template <typename T>
class GuardedField {
 public:
  class Access {
   public:
    Access(Access&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class GuardedField;
    explicit Access(GuardedField* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    GuardedField* owner_;
    int exceptions_;
  };

  // Waits for the lock; nullopt when an earlier holder failed while holding it.
  std::optional<Access> lock() {
    mutex_.lock();
    if (broken_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Access(this);
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  T value_{};
};

struct PromptShortcutInfo {
  std::string shortcut;
  bool use_selected_text = false;
  bool minimal_mode = false;
  bool operator==(const PromptShortcutInfo&) const = default;
};

using PromptShortcuts = std::map<std::string, PromptShortcutInfo>;  // by prompt id

// What this module takes as registered; used only to find what to unregister.
struct ShortcutState {
  GuardedField<PromptShortcuts> prompt_shortcuts;
  GuardedField<std::optional<std::string>> global_shortcut;     // as received
  GuardedField<std::optional<std::string>> clipboard_shortcut;  // as received
};

// The stored shortcuts. Never fail: problems are written to standard error and
// give none or an empty map. A text counts only when it is not blank, and is
// passed on untrimmed.
std::optional<std::string> load_global_shortcut(framework::App& app);            // "shortcut" of global-shortcut.json
std::optional<std::string> load_global_clipboard_shortcut(framework::App& app);  // "clipboardShortcut"
PromptShortcuts load_prompt_shortcuts(framework::App& app);                        // prompts of brevano.db

// Set-up step: registers what is stored (messages on standard output and
// error) and creates ShortcutState. Main thread.
void register_shortcuts_at_setup(framework::App& app);

// Unregisters everything recorded and registers everything stored again.
// Returns the error text ("Shortcut state not initialized") or nullopt.
std::optional<std::string> refresh_all_shortcuts(framework::App& app);

// The refresh on every focus gain of the main window, reporting its outcome
// on standard output or error.
void refresh_shortcuts_on_focus(framework::App& app);

// The bodies of the seven shortcut commands, and refresh_shortcuts_on_focus
// as the main window's focus task.
void install_shortcut_commands(framework::App& app);

}  // namespace brevano
