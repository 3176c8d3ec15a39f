// The road of one request on a real X server, driven through the bridge as
// the prompt page drives it: an opening over a zenity entry captures its
// selection and gives the user's clipboard back, and after the result is put
// on the clipboard the restore and the paste land it in that entry; with the
// remembered window gone nothing is typed. In minimal mode only the
// indicator appears, at the pointer, and the focus stays with the user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.h"
#include "copy_paste.h"
#include "focus.h"
#include "framework/bridge/handle.h"
#include "framework/clipboard.h"
#include "framework/main_thread.h"
#include "lib.h"
#include "macos_window.h"
#include "minimal_indicator.h"
#include "platform/platform.h"
#include "prompt_window.h"

extern char** environ;

namespace brevano::integration {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A program of the test, stopped (and reaped) at the end of its scope. Its
// waits turn the main loop: our process may own the clipboard the program
// asks for.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int status = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    if (status != 0) throw std::runtime_error("cannot start " + argv[0]);
  }

  ~Child() {
    if (!exited_) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(3s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::close(out_);
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  bool wait_exit(std::chrono::milliseconds timeout) {
    return poll_until(
        [this] {
          drain();
          int status = 0;
          if (!exited_ && ::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
          if (exited_) drain();
          return exited_;
        },
        timeout);
  }

  void kill_now() {
    ::kill(pid_, SIGKILL);
    wait_exit(5s);
  }

  const std::string& output() {
    drain();
    return out_text_;
  }

 private:
  void drain() {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out_, buffer, sizeof buffer)) > 0) out_text_.append(buffer, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string out_text_;
};

// A shell command to its end (at most 10 s); its trimmed standard output.
std::string shell(const std::string& command) {
  Child child({"sh", "-c", command});
  child.wait_exit(10s);
  return trimmed(child.output());
}

std::uint64_t active_window_id() {
  auto text = shell("xdotool getactivewindow 2>/dev/null");
  return text.empty() ? 0 : std::stoull(text);
}

std::string clipboard_text() { return shell("timeout 5 xclip -o -selection clipboard 2>/dev/null"); }

bool mapped_on_screen(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window && !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN);
}

platform::Point origin_of(GtkWindow* window) {
  platform::Point point;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &point.x, &point.y);
  return point;
}

// Lets every job posted to the main thread so far run (they run in order).
void drain_main_queue() {
  auto done = std::make_shared<bool>(false);
  framework::run_on_main([done] { *done = true; });
  EXPECT_TRUE(spin_until([&] { return *done; }, 5s)) << "the main-thread queue did not drain";
}

// A zenity entry of the test, mapped and active, its text selected.
class Zenity {
 public:
  explicit Zenity(const std::string& text)
      : child_({"zenity", "--entry", "--title=brevano road " + text, "--text=road", "--entry-text=" + text}) {
    poll_until([&] {
      auto found = shell("xdotool search --onlyvisible --pid " + std::to_string(child_.pid()) + " 2>/dev/null");
      if (found.empty()) return false;
      id_ = std::stoull(found.substr(0, found.find('\n')));
      return true;
    }, 10s);
  }

  std::uint64_t id() const { return id_; }
  Child& child() { return child_; }

  // Makes it the active window; false when the window manager never did.
  bool activate() {
    if (!id_) return false;
    shell("timeout 5 xdotool windowactivate " + std::to_string(id_) + " 2>/dev/null");
    bool active = poll_until([&] { return active_window_id() == id_; }, 5s);
    spin_for(300ms);  // the entry takes the keyboard focus
    return active;
  }

  // Enter in the entry: zenity prints what it holds and exits. The whole
  // output, or what came before the timeout.
  std::string submit() {
    shell("xdotool key --clearmodifiers Return");
    child_.wait_exit(5s);
    return child_.output();
  }

 private:
  Child child_;
  std::uint64_t id_ = 0;
};

class CaptureRoadTest : public AppTest {
 protected:
  static void TearDownTestSuite() {
    AppTest::TearDownTestSuite();
    prepared_ = false;
  }

  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    if (!prepared_) {
      prepared_ = true;
      try {
        app().state().manage(std::shared_ptr<platform::Platform>(platform::make_x11_platform()));
        app().state().manage(std::make_shared<AppState>());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "no X11 platform: %s\n", e.what());
      }
      // The bodies the application installs at start-up, and the clipboard
      // the prompt page writes its result through.
      install_prompt_window_commands(app());
      install_focus_commands(app());
      install_copy_paste_commands(app());
      framework::register_clipboard_service(app());
    }
    if (!app_platform(app())) GTEST_SKIP() << "the X11 platform is not available";
    pending_prompt().take();
  }

  void TearDown() override {
    pending_prompt().take();
    for (const char* label : {kPromptWindowLabel, kMinimalIndicatorLabel}) {
      framework::window_request(app(), label, framework::WindowRequest::Hide);
    }
    spin_for(100ms);
  }

  GtkWindow* window(const std::string& label) { return harness().window(label).window; }
  std::uint64_t xid(const std::string& label) { return native_window_id(window(label)).value_or(0); }

  // A call from the prompt page, answered as the page would see it; the
  // main loop turns while the command's task runs.
  Answer call(const std::string& command, const json& args = json::object()) {
    struct Reply {
      bool done = false;
      Answer answer;
    };
    auto reply = std::make_shared<Reply>();
    framework::Call call;
    call.name = command;
    call.payload.args = args;
    call.caller.window_label = kPromptWindowLabel;
    call.caller.uri = "brevano://localhost/prompt.html";
    // Answers come from task threads: hand them to the main thread.
    call.responder = std::make_shared<framework::Responder>([reply](bool ok, std::string text) {
      auto answer = std::make_shared<Answer>(Answer{ok, std::move(text)});
      framework::run_on_main([reply, answer] {
        reply->answer = *answer;
        reply->done = true;
      });
    });
    framework::handle_page_call(app(), std::move(call));
    if (!spin_until([&] { return reply->done; })) return rejected("<no answer in time>");
    return reply->answer;
  }

  static inline bool prepared_ = false;

  static json context(bool use_selected_text, bool minimal_mode) {
    return {{"context",
             {{"prompt_id", "p"},
              {"use_selected_text", use_selected_text},
              {"minimal_mode", minimal_mode},
              {"include_clipboard_fallback", false}}}};
  }
};

TEST_F(CaptureRoadTest, TheResultIsPastedBackIntoTheRememberedWindow) {
  // The user's own clipboard, held by another program.
  shell("printf %s 'USER-CLIPBOARD' | xclip -selection clipboard >/dev/null 2>&1");
  ASSERT_EQ(clipboard_text(), "USER-CLIPBOARD");

  Zenity entry("selected words");
  ASSERT_NE(entry.id(), 0u) << "zenity never showed its window";
  ASSERT_TRUE(entry.activate());

  ASSERT_EQ(call("open_prompt_window", context(true, false)), resolved("null"));
  {
    auto& state = app().state().get<AppState>();
    std::lock_guard lock(state.mutex);
    ASSERT_TRUE(state.previous_window.window);
    EXPECT_EQ(state.previous_window.window->id, entry.id());
    EXPECT_EQ(state.previous_window.pid, entry.child().pid());
  }
  EXPECT_EQ(call("take_pending_prompt"),
            resolved(R"({"prompt_id":"p","source":"clipboard","content":"selected words",)"
                     R"("content_source":"selection","minimal_mode":false})"));
  EXPECT_EQ(clipboard_text(), "USER-CLIPBOARD") << "the user's clipboard was not given back";
  ASSERT_TRUE(poll_until([&] { return active_window_id() == xid(kPromptWindowLabel); }, 5s))
      << "the prompt window did not get the focus";

  // The page's finish: result on the clipboard, focus back, paste.
  ASSERT_EQ(call("plugin:clipboard-manager|write_text", {{"text", "PASTED-RESULT"}}), resolved("null"));
  ASSERT_EQ(call("restore_previous_focus"), resolved("null"));
  EXPECT_EQ(active_window_id(), entry.id());
  ASSERT_EQ(call("simulate_paste_command"), resolved("null"));
  drain_main_queue();  // the posted paste job has run
  spin_for(500ms);     // zenity fetches the text from us, the clipboard owner
  EXPECT_NE(entry.submit().find("PASTED-RESULT"), std::string::npos) << "zenity printed: " << entry.child().output();

  // The remembered application has quit: the restore and the paste refuse,
  // and the window that is active instead receives nothing.
  Zenity gone("soon gone");
  ASSERT_NE(gone.id(), 0u);
  ASSERT_TRUE(gone.activate());
  ASSERT_EQ(call("open_prompt_window", context(false, false)), resolved("null"));
  call("take_pending_prompt");
  gone.child().kill_now();
  ASSERT_TRUE(poll_until([&] { return !app_platform(app())->focus->is_open({gone.id(), gone.child().pid(), ""}); },
                         5s));
  // Started after the kill, the witness may get the quitted window's id: the
  // paste must still not reach it.
  Zenity witness("WITNESS");
  ASSERT_NE(witness.id(), 0u);
  ASSERT_TRUE(witness.activate());

  EXPECT_EQ(call("restore_previous_focus"), rejected(std::string(kNoPreviousWindowText)));
  EXPECT_EQ(call("simulate_paste_command"), rejected(std::string(kPasteWithoutFocusText)));
  drain_main_queue();
  spin_for(500ms);
  EXPECT_EQ(active_window_id(), witness.id());
  EXPECT_EQ(trimmed(witness.submit()), "WITNESS") << "something was typed into the active window";
}

TEST_F(CaptureRoadTest, MinimalModeShowsOnlyTheIndicatorAtThePointerAndKeepsTheFocus) {
  Zenity entry("minimal words");
  ASSERT_NE(entry.id(), 0u) << "zenity never showed its window";
  ASSERT_TRUE(entry.activate());
  shell("xdotool mousemove --sync 430 320");
  // "x:430 y:320 screen:0 window:..."
  const auto location = shell("xdotool getmouselocation");
  int pointer_x = -1, pointer_y = -1;
  ASSERT_EQ(std::sscanf(location.c_str(), "x:%d y:%d", &pointer_x, &pointer_y), 2) << location;

  GtkWindow* prompt = window(kPromptWindowLabel);
  GtkWindow* indicator = window(kMinimalIndicatorLabel);
  ASSERT_FALSE(mapped_on_screen(prompt));
  int prompt_maps = 0;
  SignalConnection watch(prompt, g_signal_connect(prompt, "map", G_CALLBACK(+[](GtkWidget*, gpointer count) {
                                                    ++*static_cast<int*>(count);
                                                  }),
                                                  &prompt_maps));
  bool prompt_ever_mapped = false;
  auto watch_prompt = [&] { prompt_ever_mapped = prompt_ever_mapped || mapped_on_screen(prompt); };
  SourceId sampler(g_timeout_add(
      5,
      [](gpointer check) -> gboolean {
        (*static_cast<decltype(watch_prompt)*>(check))();
        return G_SOURCE_CONTINUE;
      },
      &watch_prompt));

  ASSERT_EQ(call("open_prompt_window", context(true, true)), resolved("null"));
  ASSERT_TRUE(spin_until([&] { return mapped_on_screen(indicator); }, 5s)) << "the indicator was not mapped";
  EXPECT_TRUE(poll_until(
      [&] {
        auto at = origin_of(indicator);
        return std::abs(at.x - pointer_x) <= 16 && std::abs(at.y - pointer_y) <= 16;
      },
      3s))
      << "indicator at " << origin_of(indicator).x << "," << origin_of(indicator).y << ", pointer at " << pointer_x
      << "," << pointer_y;
  // The server shows it under its class, too.
  const auto visible = shell("xdotool search --onlyvisible --classname '^minimal-indicator$'");
  EXPECT_NE(visible.find(std::to_string(xid(kMinimalIndicatorLabel))), std::string::npos) << visible;

  spin_for(300ms);  // time for a window manager that would move the focus
  EXPECT_EQ(active_window_id(), entry.id()) << "the focus left the user's window";
  EXPECT_EQ(prompt_maps, 0) << "the prompt window was mapped";
  EXPECT_FALSE(prompt_ever_mapped) << "the prompt window was on screen";
  EXPECT_EQ(call("take_pending_prompt"),
            resolved(R"({"prompt_id":"p","source":"clipboard","content":"minimal words",)"
                     R"("content_source":"selection","minimal_mode":true})"));

  EXPECT_EQ(call("hide_minimal_indicator"), resolved("null"));
  EXPECT_TRUE(spin_until([&] { return !mapped_on_screen(indicator); }, 5s)) << "the indicator stays on screen";
}

}  // namespace
}  // namespace brevano::integration
