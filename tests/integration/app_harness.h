// The application pieces that run() wires together (configuration, command
// tables, services, windows with their real pages), driven from the test
// thread through the GLib main loop and the pages' own JavaScript.
//
// Everything here runs on the main thread. Every wait has a deadline, so a
// page that never answers fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "framework/app.h"
#include "framework/app_service.h"
#include "framework/autostart.h"
#include "framework/bridge/webkit_transport.h"
#include "framework/config.h"
#include "framework/event_service.h"
#include "framework/handles.h"
#include "framework/window_service.h"
#include "framework/windows.h"
#include "minimal_indicator.h"
#include "prompt_window.h"
#include "window_lifecycle.h"

namespace brevano::integration {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::milliseconds(20s);

// Runs the default main context until `done` holds; false on timeout.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kTimeout) {
  const auto deadline = Clock::now() + timeout;
  // A ticking source, so the blocking iteration wakes up to look at the clock.
  SourceId tick(g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr));
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Lets queued main-thread work and page deliveries run for a while.
inline void spin_for(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  spin_until([&] { return Clock::now() >= end; }, duration + 1s);
}

// Checks `ready` (which may run page scripts) every 20 ms until it holds;
// false on timeout.
inline bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = kTimeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    spin_for(20ms);
  }
  return true;
}

// Runs `body` as the body of an async function in the page's main world and
// returns what it returns, as JSON (undefined becomes null). Throws when the
// script throws or does not finish in time.
inline json run_js(WebKitWebView* view, const std::string& body, GVariant* arguments = nullptr) {
  struct Outcome {
    bool done = false;
    std::string json_text;
    std::string error;
  };
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The state outlives a timed-out wait: the callback owns one reference.
        std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
        auto& state = **holder;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          state.error = error ? error->message : "unknown script failure";
          g_clear_error(&error);
        } else {
          GCharPtr text(jsc_value_to_json(value, 0));
          state.json_text = text ? text.get() : "null";
          g_object_unref(value);
        }
        state.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!spin_until([&] { return outcome->done; })) throw std::runtime_error("script did not finish in time: " + body);
  if (!outcome->error.empty()) throw std::runtime_error("script failed: " + outcome->error + "\nscript: " + body);
  return json::parse(outcome->json_text);
}

// A call's answer as the page sees it: the JSON text of a resolved call, or
// the text of a rejected one.
struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};

inline Answer resolved(std::string json_text) { return {true, std::move(json_text)}; }
inline Answer rejected(std::string error_text) { return {false, std::move(error_text)}; }

inline void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "resolved " : "rejected ") << answer.text;
}

// Posts one request text through the page's "brevano" message handler and
// awaits the answer, taking error texts the way ipc.ts takes them.
inline Answer page_call_raw(WebKitWebView* view, const std::string& request) {
  static const std::string body = R"JS(
    try {
      const answer = await window.webkit.messageHandlers.brevano.postMessage(request);
      return typeof answer === "string" ? { ok: true, text: answer } : { ok: false, text: "non-text answer " + String(answer) };
    } catch (e) {
      if (typeof e === "string") return { ok: false, text: e };
      if (e !== null && typeof e === "object" && typeof e.message === "string") return { ok: false, text: e.message };
      return { ok: false, text: String(e) };
    })JS";
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "request", g_variant_new_string(request.c_str()));
  auto outcome = run_js(view, body, g_variant_builder_end(&builder));
  return {outcome.at("ok").get<bool>(), outcome.at("text").get<std::string>()};
}

// The document's bridge token, which ipc.ts sends with every call (empty for
// a document without our bridge).
inline std::string page_token(WebKitWebView* view) {
  auto token = run_js(view, "return window.__BREVANO_IPC__?.token ?? null;");
  return token.is_string() ? token.get<std::string>() : std::string();
}

// The call ipc.ts makes for invoke(command, args).
inline Answer page_call(WebKitWebView* view, const std::string& command, const json& args = json::object()) {
  auto request = json{{"cmd", command}, {"page", page_token(view)}, {"args", args}}.dump();
  return page_call_raw(view, request);
}

// Records every native delivery (events, channel messages) that the page's
// bridge accepts (those addressed to its own token) in `window.__TEST_SEEN__`,
// from the document's start, before handing it on to the page's own endpoint. Installed as a user script, so it runs in every
// document the view loads (reloads included) and is outside the page's CSP.
inline constexpr const char* kDeliveryProbe = R"JS((() => {
  const seen = [];
  let endpoint;
  Object.defineProperty(window, "__TEST_SEEN__", { value: seen });
  Object.defineProperty(window, "__BREVANO_IPC__", {
    configurable: true,
    // Before the page's bridge is installed a delivery finds no endpoint, as
    // in a real page.
    get() { return endpoint; },
    set(value) {
      endpoint = {
        token: value.token,
        deliver: (m) => {
          try { if (JSON.parse(m).page === value.token) seen.push(m); } catch (e) {}
          value.deliver(m);
        },
      };
    },
  });
})();)JS";

// The deliveries the current document of `view` has seen, parsed.
inline std::vector<json> seen_deliveries(WebKitWebView* view) {
  auto texts = run_js(view, "return window.__TEST_SEEN__ ?? null;");
  if (!texts.is_array()) throw std::runtime_error("the delivery probe is missing from the page");
  std::vector<json> out;
  for (const auto& text : texts) out.push_back(json::parse(text.get<std::string>()));
  return out;
}

class AppHarness {
 public:
  // Builds the application as run() does, with the services the tests use,
  // and opens the given windows (hidden), waiting for their pages.
  explicit AppHarness(const std::vector<std::string>& labels) {
    // "--autostart" as run() would see it at login: nothing asks to show "main".
    app_ = std::make_unique<framework::App>(framework::application_context(),
                                            std::vector<std::string>{"brevano", "--autostart"});
    app_->set_command_handler(route_command);
    install_app_commands(*app_);
    framework::register_autostart_service(*app_);
    framework::register_event_service(*app_);
    framework::register_window_service(*app_);
    framework::register_app_service(*app_);
    app_->set_windows(std::make_unique<framework::Windows>(*app_));
    install_window_event_hooks(*app_);
    try {
      for (const auto& label : labels) open(label);
      for (const auto& label : labels) wait_loaded(label, 1);
      // The page's bridge may be installed a little after WebKit reports the
      // load; a test that listens before that would register without a page.
      for (const auto& label : labels) {
        if (!poll_until([&] { return run_js(view(label), "return !!window.__BREVANO_IPC__;") == true; })) {
          throw std::runtime_error("the page of " + label + " never installed its bridge");
        }
      }
    } catch (...) {
      close_all();
      throw;
    }
  }

  ~AppHarness() { close_all(); }

  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  framework::App& app() { return *app_; }

  framework::WindowHandle& window(const std::string& label) {
    auto* handle = app_->windows()->find(label);
    if (!handle) throw std::runtime_error("no window " + label);
    return *handle;
  }
  WebKitWebView* view(const std::string& label) { return window(label).view; }

  // Creates the window the way the application does for that label ("main"
  // from the configuration, the prompt and the indicator through their own
  // set-up); any other label gets a plain window showing index.html.
  void open(const std::string& label) {
    if (label == "prompt") {
      create_prompt_window(*app_, "prompt.html");
    } else if (label == "minimal-indicator") {
      create_minimal_indicator(*app_);
    } else {
      framework::WindowOptions options;
      options.label = label;
      options.page = "index.html";
      options.title = label;
      for (const auto& configured : app_->config().windows) {
        if (configured.label != label) continue;
        options.page = configured.url;
        options.title = configured.title;
        options.width = configured.width;
        options.height = configured.height;
      }
      app_->windows()->create(options);
    }
    // No main-loop iteration has run since the load started, so neither the
    // probe nor the watchers can miss the first document.
    auto& handle = window(label);
    auto* probe = webkit_user_script_new(kDeliveryProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(handle.view), probe);
    webkit_user_script_unref(probe);
    auto watch = std::make_unique<Watch>();
    watch->connections.emplace_back(
        handle.view, g_signal_connect(handle.view, "load-changed", G_CALLBACK(Watch::on_load_changed), watch.get()));
    watch->connections.emplace_back(
        handle.window, g_signal_connect(handle.window, "destroy", G_CALLBACK(Watch::on_destroy), watch.get()));
    watches_[label] = std::move(watch);
  }

  int loads_finished(const std::string& label) { return watches_.at(label)->loads_finished; }
  bool destroyed(const std::string& label) { return watches_.at(label)->destroyed; }

  void wait_loaded(const std::string& label, int loads) {
    if (!spin_until([&] { return loads_finished(label) >= loads; })) {
      throw std::runtime_error("the page of " + label + " did not finish loading");
    }
  }

  // Reloads the window's page and waits for the new document.
  void reload(const std::string& label) {
    int before = loads_finished(label);
    webkit_web_view_reload(view(label));
    wait_loaded(label, before + 1);
  }

 private:
  struct Watch {
    int loads_finished = 0;
    bool destroyed = false;
    std::vector<SignalConnection> connections;

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
      if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Watch*>(self)->loads_finished;
    }
    static void on_destroy(GtkWidget*, gpointer self) { static_cast<Watch*>(self)->destroyed = true; }
  };

  // Destroys the windows still open (a window that closed for real is gone
  // already), lets WebKit settle, then ends the application.
  void close_all() {
    for (auto& [label, watch] : watches_) {
      if (!watch->destroyed) app_->windows()->destroy(label);
    }
    spin_for(200ms);
    watches_.clear();
    app_.reset();
  }
  std::unique_ptr<framework::App> app_;
  std::map<std::string, std::unique_ptr<Watch>> watches_;
};

// One application with the three windows per test suite: creating web views
// is slow, and every test leaves the windows usable for the next.
class AppTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      harness_ = new AppHarness({"main", "prompt", "minimal-indicator"});
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
    setup_error_.clear();
  }
  void SetUp() override {
    if (!harness_) FAIL() << "the application could not be started: " << setup_error_;
  }

  static AppHarness& harness() { return *harness_; }
  static framework::App& app() { return harness_->app(); }
  static WebKitWebView* view(const std::string& label) { return harness_->view(label); }

 private:
  static inline AppHarness* harness_ = nullptr;
  static inline std::string setup_error_;
};

}  // namespace brevano::integration
