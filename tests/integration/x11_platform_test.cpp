// The X11 platform on a real X server with openbox: the active window and
// its activation (and the restore built on it), copy and paste with XTest
// into a zenity entry, the CLIPBOARD change counter, modifier releases,
// pointer and monitors, and the activation without an EWMH window manager.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "copy_paste.h"
#include "focus.h"
#include "platform/platform.h"

// The process environment, copied into each Child so DISPLAY and the rest are inherited, with
// chosen overrides.
extern char** environ;

namespace brevano {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls every 10 ms until done holds or the timeout passes; done is evaluated at least once, even
// with a zero timeout.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A program of the test, stopped (and reaped) at the end of its scope.
class Child {
 public:
  // Spawns argv[0] searched on PATH with its stdout on a pipe the test reads; stdin and stderr
  // stay the test's.
  explicit Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the dup2 copy on its stdout, which
    // the dup clears of the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_texts;
    // Variables named in env are skipped here and appended with their new values below, so each
    // name appears once.
    for (char** entry = environ; *entry; ++entry) {
      std::string text = *entry;
      if (!env.contains(text.substr(0, text.find('=')))) env_texts.push_back(text);
    }
    for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    // args and envp point into argv and env_texts, which stay alive through the spawn.
    int status = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Only the read end stays open in the parent; with the write end closed, read_line sees end of
    // file once the child closes stdout.
    out_ = out[0];
    if (status != 0) throw std::runtime_error("cannot start " + argv[0]);
  }

  // SIGTERM first, with 3 s to exit, then SIGKILL; either way the child is reaped so no zombie is
  // left.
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

  pid_t pid() const { return pid_; }

  // waitpid with WNOHANG never blocks; once reaped, exited_ stays true, so later calls return at
  // once and the destructor sends no signal.
  bool wait_exit(std::chrono::milliseconds timeout) {
    return exited_ || wait_for(
                          [this] {
                            int status = 0;
                            if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
                            return exited_;
                          },
                          timeout);
  }

  // Standard output up to the first line break (without it), or what came
  // before the timeout.
  std::string read_line(std::chrono::milliseconds timeout = 10s) {
    std::string text;
    const auto deadline = Clock::now() + timeout;
    // Each poll waits 50 ms so the deadline is checked between waits; anything after the first
    // line break is dropped, even if it came in the same chunk.
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[256];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      // End of file or a read error ends the wait early with what has arrived.
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    // With no line break, find gives npos and substr returns all of the text.
    return text.substr(0, text.find('\n'));
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

// Runs a shell command to its end; its standard output.
std::string run(const std::string& command) {
  // Only the first line of output is kept; a command still running after 5 s is stopped by Child's
  // destructor.
  Child child({"sh", "-c", command});
  std::string out = child.read_line(5s);
  child.wait_exit(5s);
  return out;
}

// A connection of the test's own, to look at the server independently of the
// code under test.
struct TestDisplay {
  // Opens the display named by DISPLAY at construction; users check for null, which means no
  // server.
  Display* display = XOpenDisplay(nullptr);
  ~TestDisplay() {
    if (display) XCloseDisplay(display);
  }

  // Xlib returns 32-bit format property data as unsigned long, hence the cast; a window without
  // _NET_WM_PID gives nullopt.
  std::optional<unsigned long> pid_of(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) != Success ||
        !data) {
      return std::nullopt;
    }
    unsigned long pid = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    // Anything but exactly one item is treated as no pid.
    return count == 1 ? std::optional(pid) : std::nullopt;
  }

  // A viewable window of the process anywhere in the tree.
  std::optional<Window> find_window(pid_t pid, Window under = None) {
    if (under == None) under = DefaultRootWindow(display);
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return std::nullopt;
    // The children are copied before XFree so the loop and recursion never read freed memory.
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    for (Window child : list) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, child, &attributes) || attributes.map_state != IsViewable) continue;
      if (pid_of(child) == static_cast<unsigned long>(pid)) return child;
      if (auto found = find_window(pid, child)) return found;
    }
    return std::nullopt;
  }

  // Waits up to wait_for's default of 10 s, then throws.
  Window wait_window(pid_t pid) {
    std::optional<Window> window;
    wait_for([&] { return (window = find_window(pid)).has_value(); });
    if (!window) throw std::runtime_error("no window of process " + std::to_string(pid));
    return *window;
  }

  // XQueryKeymap gives one bit per keycode, so keycode 37 would be byte 4, bit 5; a keysym with no
  // keycode reads as not down.
  bool key_down(KeySym keysym) {
    char keys[32];
    XQueryKeymap(display, keys);
    KeyCode code = XKeysymToKeycode(display, keysym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8)));
  }
};

// The class is fixed as Zenity, so comparing with active_window also checks the class that the
// platform reads.
platform::WindowRef ref_of(Window window, pid_t pid) { return {window, static_cast<std::int32_t>(pid), "Zenity"}; }

// Only the first line of the CLIPBOARD text, since run keeps one line.
std::string clipboard_text() { return run("xclip -o -selection clipboard"); }

class X11Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(test_display_.display, nullptr);
    platform_ = platform::make_x11_platform();
  }

  // Activates through the code under test and checks the result against
  // what the server says.
  void activate(const platform::WindowRef& window) {
    // On failure the window id is printed in hex, as X tools show ids.
    ASSERT_TRUE(platform_->focus->activate(window, kActivationTimeout)) << std::hex << window.id;
  }

  TestDisplay test_display_;
  std::unique_ptr<platform::Platform> platform_;
};

TEST_F(X11Platform, ActiveWindowActivationAndRestore) {
  Child a({"zenity", "--entry", "--title=brevano focus A", "--text=A"});
  Child b({"zenity", "--entry", "--title=brevano focus B", "--text=B"});
  // Each zenity window is found by its _NET_WM_PID once it is viewable.
  const auto window_a = ref_of(test_display_.wait_window(a.pid()), a.pid());
  const auto window_b = ref_of(test_display_.wait_window(b.pid()), b.pid());

  activate(window_a);
  auto active = platform_->focus->active_window();
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, window_a) << "the window, its _NET_WM_PID and its WM_CLASS";
  // xdotool reads the window manager's record of the active window; run returns its decimal id.
  EXPECT_EQ(run("xdotool getactivewindow"), std::to_string(window_a.id)) << "the window manager agrees";

  activate(window_b);
  EXPECT_EQ(platform_->focus->active_window(), window_b);

  // An opening while B is in front, then our activity moves the focus away.
  const PreviousWindowInfo previous = capture_focused_window(*platform_);
  EXPECT_EQ(previous.pid, b.pid());
  activate(window_a);
  // Restoring while A is in front returns no error and brings B back.
  EXPECT_EQ(restore_focused_window(*platform_, previous), std::nullopt);
  EXPECT_EQ(platform_->focus->active_window(), window_b);
  EXPECT_TRUE(is_previous_window_active(*platform_, previous));

  // B's application quits: nothing to restore any more.
  ::kill(b.pid(), SIGTERM);
  ASSERT_TRUE(b.wait_exit(5s));
  // is_open can lag the exit until the window manager drops the window, hence the wait.
  ASSERT_TRUE(wait_for([&] { return !platform_->focus->is_open(window_b); }, 5s));
  EXPECT_TRUE(platform_->focus->is_open(window_a));
  EXPECT_EQ(restore_focused_window(*platform_, previous), "No previous window to restore");
}

TEST_F(X11Platform, CopyAndPasteIntoAZenityEntry) {
  Child entry({"zenity", "--entry", "--title=brevano copy paste", "--entry-text=selected words"});
  const auto window = ref_of(test_display_.wait_window(entry.pid()), entry.pid());
  activate(window);
  std::this_thread::sleep_for(200ms);  // the entry takes the keyboard focus, its text selected

  // The copy: the entry's selection lands on the clipboard, and the counter sees it.
  const auto before_copy = platform_->clipboard_changes->change_count();
  ASSERT_EQ(simulate_copy(*platform_), std::nullopt);
  // The counter changes only after the entry takes CLIPBOARD, asynchronously, so it is polled.
  ASSERT_TRUE(wait_for([&] { return platform_->clipboard_changes->change_count() > before_copy; }, 3s));
  EXPECT_EQ(clipboard_text(), "selected words");

  // Another client takes the clipboard with the result; the paste replaces the selection.
  const auto before_result = platform_->clipboard_changes->change_count();
  // xclip keeps running in the background to serve the selection; redirecting its output frees the
  // pipe so run does not wait 5 s for it.
  run("printf %s 'the result' | xclip -selection clipboard >/dev/null 2>&1");
  ASSERT_TRUE(wait_for([&] { return platform_->clipboard_changes->change_count() > before_result; }, 3s));
  // The paste must land in the entry, so its window must still be the active one.
  ASSERT_EQ(platform_->focus->active_window(), window);
  ASSERT_EQ(simulate_paste(*platform_), std::nullopt);
  // A Control left held would turn later key events, such as Return below, into Control chords.
  EXPECT_FALSE(test_display_.key_down(XK_Control_L)) << "Control left down after the paste";

  // Enter makes zenity print what the entry holds.
  run("xdotool key Return");
  // zenity prints the entry's text on Enter; it equals the result only if the paste replaced the
  // selected words.
  EXPECT_EQ(entry.read_line(), "the result");
}

TEST_F(X11Platform, TheCounterCountsClipboardOwnersOnly) {
  const auto start = platform_->clipboard_changes->change_count();
  run("printf %s one | xclip -selection clipboard >/dev/null 2>&1");
  // Each new CLIPBOARD owner raises the counter by exactly one, so two xclip runs take it from
  // start to start + 2.
  ASSERT_TRUE(wait_for([&] { return platform_->clipboard_changes->change_count() == start + 1; }, 3s));
  run("printf %s two | xclip -selection clipboard >/dev/null 2>&1");
  ASSERT_TRUE(wait_for([&] { return platform_->clipboard_changes->change_count() == start + 2; }, 3s));

  run("printf %s primary | xclip -selection primary >/dev/null 2>&1");
  // No change is awaited for PRIMARY; after 300 ms the count must still be start + 2.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(platform_->clipboard_changes->change_count(), start + 2) << "PRIMARY is not the clipboard";

  // Its watcher thread stops promptly with the platform.
  const auto stop_start = Clock::now();
  platform_.reset();
  EXPECT_LT(Clock::now() - stop_start, 1s);
}

TEST_F(X11Platform, HeldModifiersAreReleased) {
  // xdotool keydown leaves the four modifiers held on the server after it exits.
  run("xdotool keydown Control_L keydown Shift_L keydown Alt_L keydown Super_L");
  ASSERT_TRUE(test_display_.key_down(XK_Control_L));
  ASSERT_TRUE(test_display_.key_down(XK_Super_L));
  ASSERT_TRUE(platform_->keys->release_modifiers());
  for (KeySym key : {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Super_L}) {
    EXPECT_FALSE(test_display_.key_down(key)) << XKeysymToString(key);
  }
}

TEST_F(X11Platform, PointerAndMonitors) {
  run("xdotool mousemove 123 456");
  auto pointer = platform_->screens->pointer();
  EXPECT_EQ(pointer.x, 123);
  EXPECT_EQ(pointer.y, 456);

  auto monitors = platform_->screens->monitors();
  ASSERT_FALSE(monitors.empty());
  // The first monitor's frame must match the whole default screen's size.
  Screen* screen = DefaultScreenOfDisplay(test_display_.display);
  const auto& first = monitors.front();
  EXPECT_EQ(first.frame.width, WidthOfScreen(screen));
  EXPECT_EQ(first.frame.height, HeightOfScreen(screen));
  EXPECT_FALSE(first.name.empty());
  // Each work area must be non-empty and lie within its frame: on a frame 1920 wide at x 0, a work
  // area at x 10 with width 1920 fails, since 1930 exceeds 1920.
  for (const auto& monitor : monitors) {
    const auto& f = monitor.frame;
    const auto& w = monitor.work_area;
    EXPECT_GT(w.width, 0);
    EXPECT_GT(w.height, 0);
    EXPECT_GE(w.x, f.x);
    EXPECT_GE(w.y, f.y);
    EXPECT_LE(w.x + w.width, f.x + f.width);
    EXPECT_LE(w.y + w.height, f.y + f.height);
  }
}

// A display of its own with no window manager: activation falls back to the
// X input focus.
TEST(X11PlatformWithoutWindowManager, ActivatesThroughTheInputFocus) {
  // -displayfd 3 makes Xvfb write its chosen display number on fd 3, which 3>&1 sends into the
  // Child's pipe; exec gives Child the pid of Xvfb itself, so its destructor stops the server.
  Child server({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>&1"});
  // A number such as 5 read here becomes the display name :5.
  const std::string number = server.read_line(10s);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;

  std::optional<std::string> saved;
  // TestDisplay and the platform open the display named by DISPLAY, so it is switched here and
  // restored after the block.
  if (const char* old = std::getenv("DISPLAY")) saved = old;
  ::setenv("DISPLAY", display.c_str(), 1);
  {
    // The block ends the connections, the platform and the zenity children before DISPLAY is
    // restored and Xvfb is stopped.
    TestDisplay test_display;
    ASSERT_NE(test_display.display, nullptr);
    auto platform = platform::make_x11_platform();
    Child a({"zenity", "--entry", "--title=A"}, {{"DISPLAY", display}});
    Child b({"zenity", "--entry", "--title=B"}, {{"DISPLAY", display}});
    const auto window_a = ref_of(test_display.wait_window(a.pid()), a.pid());
    const auto window_b = ref_of(test_display.wait_window(b.pid()), b.pid());

    // With no window manager, activation must still make each window the active one.
    EXPECT_TRUE(platform->focus->activate(window_a, kActivationTimeout));
    EXPECT_EQ(platform->focus->active_window(), window_a);
    EXPECT_TRUE(platform->focus->activate(window_b, kActivationTimeout));
    EXPECT_EQ(platform->focus->active_window(), window_b);
    // Activating B leaves A open.
    EXPECT_TRUE(platform->focus->is_open(window_a));
  }
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace brevano
