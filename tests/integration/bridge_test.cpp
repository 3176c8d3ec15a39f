// The bridge through the real WebKit transport: calls from the pages, the
// permission table per window, the foreign-document refusal, and events and
// channels back into the pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <numeric>
#include <thread>

#include "app_harness.h"

namespace brevano::integration {
namespace {

using testing::IsEmpty;

// What the pages send and receive is plain text; a row names the window that
// calls, the request text and the answer the page must see.
struct CallCase {
  std::string window;
  std::string request;
  Answer expected;
};

std::string request(const std::string& command, const json& args = json::object()) {
  return json{{"cmd", command}, {"args", args}}.dump();
}

std::string not_allowed(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

void expect_answers(const std::vector<CallCase>& cases, const std::function<WebKitWebView*(const std::string&)>& view) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + ": " + c.request);
    EXPECT_EQ(page_call_raw(view(c.window), c.request), c.expected);
  }
}

// The deliveries the page accepted, without the document token they carried.
std::vector<json> deliveries(WebKitWebView* view, const std::function<bool(const json&)>& wanted) {
  std::vector<json> out;
  for (auto& message : seen_deliveries(view)) {
    message.erase("page");
    if (wanted(message)) out.push_back(std::move(message));
  }
  return out;
}

std::vector<json> event_deliveries(WebKitWebView* view, const std::string& event) {
  return deliveries(view, [&](const json& m) { return m.value("kind", "") == "event" && m.value("event", "") == event; });
}

std::vector<json> channel_deliveries(WebKitWebView* view, std::uint64_t id) {
  return deliveries(view, [&](const json& m) { return m.value("kind", "") == "channel" && m.value("id", 0u) == id; });
}

// A channel bound to the window's current document, as a command body gets it.
framework::Channel channel_to(framework::WindowHandle& window, std::uint64_t id) {
  return framework::Channel(id, std::weak_ptr<framework::PageSink>(window.page), page_token(window.view));
}

// Sends from a worker thread, as command tasks do.
bool send_from_worker(framework::Channel& channel, const json& message) {
  bool sent = false;
  std::thread([&] { sent = channel.send(message); }).join();
  return sent;
}

// App::emit, from a worker thread, also reporting how many pages it reached.
size_t emit_from_worker(framework::App& app, const std::string& event, const json& payload) {
  size_t pages = 0;
  std::thread([&] { pages = app.events().emit(event, payload); }).join();
  return pages;
}

class BridgeTest : public AppTest {};

TEST_F(BridgeTest, CallsResolveWithTheAnswerJsonTextOrRejectWithTheErrorText) {
  const std::vector<CallCase> cases = {
      {"main", request("plugin:app|version"), resolved("\"2.0.0\"")},
      {"prompt", request("plugin:app|name"), resolved("\"Brevano\"")},
      {"main",
       request("register_prompt_shortcut_command",
               {{"promptId", "p1"}, {"shortcut", "Ctrl+Alt+1"}, {"useSelectedText", 1}, {"minimalMode", false}}),
       rejected("invalid args `useSelectedText` for command `register_prompt_shortcut_command`: invalid type: "
                "integer `1`, expected a boolean")},
      {"main", request("nope"), rejected("Command nope not found")},
      {"main", "not json", rejected("invalid bridge message")},
  };
  expect_answers(cases, view);
}

TEST_F(BridgeTest, PluginCommandsFollowThePermissionTableOfTheCallingWindow) {
  const bool autostart_on = std::filesystem::exists(framework::autostart_entry_path(app()));
  const json listen_args = {{"event", "permission-probe"}, {"target", {{"kind", "Any"}}}, {"handler", 1}};
  const std::vector<CallCase> cases = {
      {"minimal-indicator", request("plugin:window|hide"), rejected(not_allowed("plugin:window|hide"))},
      {"minimal-indicator", request("plugin:event|listen", listen_args), resolved("1")},
      {"prompt", request("plugin:window|hide"), resolved("null")},
      {"main", request("plugin:autostart|is_enabled"), resolved(autostart_on ? "true" : "false")},
      {"prompt", request("plugin:autostart|is_enabled"), rejected(not_allowed("plugin:autostart|is_enabled"))},
      {"main", request("plugin:window|show"), rejected(not_allowed("plugin:window|show"))},
      {"prompt", request("plugin:window|show"), rejected(not_allowed("plugin:window|show"))},
      {"minimal-indicator", request("plugin:window|show"), rejected(not_allowed("plugin:window|show"))},
  };
  expect_answers(cases, view);
}

TEST_F(BridgeTest, EmittedEventReachesEachListeningPageOnceAndNotItsReloadedDocument) {
  // A name no page listens to by itself, so only the registrations below count.
  const std::string event = "bridge-test/announcement";
  auto listen = [&](const std::string& window, int handler) {
    json args = {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}};
    EXPECT_EQ(page_call(view(window), "plugin:event|listen", args), resolved(std::to_string(handler)));
  };
  // Two handlers in one page still make one delivery: the page fans out itself.
  listen("main", 1);
  listen("main", 2);
  listen("prompt", 1);

  const json german = {{"language", "de"}};
  EXPECT_EQ(emit_from_worker(app(), event, german), 2u);
  ASSERT_TRUE(poll_until([&] {
    return !event_deliveries(view("main"), event).empty() && !event_deliveries(view("prompt"), event).empty();
  }));
  spin_for(200ms);  // room for a duplicate to show up
  const json delivered_german = {{"kind", "event"}, {"event", event}, {"payload", german}};
  EXPECT_EQ(event_deliveries(view("main"), event), std::vector<json>{delivered_german});
  EXPECT_EQ(event_deliveries(view("prompt"), event), std::vector<json>{delivered_german});

  // The reload ends the main page's registrations; the prompt's stay.
  harness().reload("main");
  const json french = {{"language", "fr"}};
  EXPECT_EQ(emit_from_worker(app(), event, french), 1u);
  ASSERT_TRUE(poll_until([&] { return event_deliveries(view("prompt"), event).size() >= 2; }));
  spin_for(200ms);
  EXPECT_THAT(event_deliveries(view("main"), event), IsEmpty());

  EXPECT_EQ(page_call(view("prompt"), "plugin:event|unlisten", {{"event", event}, {"eventId", 1}}), resolved("null"));
  EXPECT_EQ(emit_from_worker(app(), event, french), 0u);
}

TEST_F(BridgeTest, ChannelDeliversInOrderFromAWorkerAndEndsWithTheDocument) {
  constexpr std::uint64_t kId = 7;
  constexpr int kCount = 100;
  auto channel = channel_to(harness().window("main"), kId);
  bool all_sent = true;
  std::thread([&] {
    for (int i = 0; i < kCount; ++i) all_sent = channel.send(json{{"n", i}}) && all_sent;
  }).join();
  EXPECT_TRUE(all_sent);

  std::vector<json> received;
  ASSERT_TRUE(poll_until([&] {
    received = channel_deliveries(view("main"), kId);
    return received.size() >= kCount;
  })) << received.size() << " of " << kCount << " messages arrived";
  std::vector<int> indices, numbers, expected(kCount);
  std::iota(expected.begin(), expected.end(), 0);
  for (const auto& m : received) {
    indices.push_back(m.at("index").get<int>());
    numbers.push_back(m.at("message").at("n").get<int>());
  }
  EXPECT_EQ(indices, expected);
  EXPECT_EQ(numbers, expected);

  harness().reload("main");
  EXPECT_FALSE(send_from_worker(channel, json{{"n", kCount}}));
  spin_for(200ms);
  EXPECT_THAT(channel_deliveries(view("main"), kId), IsEmpty());
}

// A stream still running when the page reloads (a reply being streamed, say)
// must not spill into the new document, whose first channel has the same id.
TEST_F(BridgeTest, ChannelMessagesSentWhileThePageReloadsNeverReachTheNewDocument) {
  constexpr std::uint64_t kId = 1;  // ids start at 1 in every document
  auto channel = channel_to(harness().window("main"), kId);
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread worker([&] {
    while (!stop && channel.send(json{{"n", accepted.load()}})) {
      ++accepted;
      std::this_thread::sleep_for(200us);
    }
  });
  spin_for(100ms);
  harness().reload("main");
  spin_for(300ms);
  stop = true;
  worker.join();

  EXPECT_GT(accepted.load(), 0);
  auto leaked = channel_deliveries(view("main"), kId);
  EXPECT_THAT(leaked, IsEmpty()) << leaked.size() << " of " << accepted.load()
                                 << " messages for the previous document ran in the new one, first: "
                                 << (leaked.empty() ? json() : leaked.front()).dump();
  EXPECT_FALSE(send_from_worker(channel, json{{"n", -1}}));
}

// Blocks the navigation lock (the view's policy handlers) while it lives, so a
// test can put a foreign document into a view the way a lock failure would.
class NavigationLockBypass {
 public:
  explicit NavigationLockBypass(WebKitWebView* view) : view_(view) {
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const auto unblocked = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    while (gulong handler = g_signal_handler_find(view_, unblocked, signal, 0, nullptr, nullptr, nullptr)) {
      g_signal_handler_block(view_, handler);
      blocked_.push_back(handler);
    }
  }
  ~NavigationLockBypass() {
    for (auto handler : blocked_) g_signal_handler_unblock(view_, handler);
  }
  NavigationLockBypass(const NavigationLockBypass&) = delete;
  NavigationLockBypass& operator=(const NavigationLockBypass&) = delete;
  size_t blocked() const { return blocked_.size(); }

 private:
  WebKitWebView* view_;
  std::vector<gulong> blocked_;
};

class ForeignDocumentTest : public AppTest {
 protected:
  void load_own_page(const std::string& label, const std::string& page) {
    int before = harness().loads_finished(label);
    webkit_web_view_load_uri(view(label), ("brevano://localhost/" + page).c_str());
    harness().wait_loaded(label, before + 1);
  }
};

TEST_F(ForeignDocumentTest, NavigationLockKeepsForeignDocumentsOutOfOurViews) {
  auto* main = view("main");
  ASSERT_EQ(run_js(main, "window.__marker = 'first document'; return 1;"), 1);
  const int loads = harness().loads_finished("main");

  run_js(main, "location.href = 'file:///etc/hostname'; return 1;");
  run_js(main, "location.href = 'http://example.test/'; return 1;");
  webkit_web_view_load_uri(main, "http://example.test/");
  webkit_web_view_load_html(main, "<p>elsewhere</p>", "http://example.test/");
  spin_for(1s);  // a refused navigation leaves no event to wait for

  EXPECT_STREQ(webkit_web_view_get_uri(main), "brevano://localhost/index.html");
  EXPECT_EQ(harness().loads_finished("main"), loads);
  EXPECT_EQ(run_js(main, "return window.__marker ?? null;"), "first document");
}

TEST_F(ForeignDocumentTest, DocumentNotServedByOurSchemeCannotCallAnything) {
  struct Foreign {
    const char* base_uri;  // null: an about:blank document
    const char* expected_uri;
  };
  const std::vector<Foreign> documents = {
      {"http://example.test/", "http://example.test/"},
      {"brevano://example.test/", "brevano://example.test/"},  // our scheme, not our host
      {nullptr, "about:blank"},
  };
  // An event no page of ours listens to, so any delivery would be the foreign document's.
  const std::string event = "test-foreign-document";
  const json listen_args = {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", 1}};
  // "main" holds every one of these grants, so a refusal can only come from the document.
  const std::vector<std::pair<std::string, json>> calls = {
      {"plugin:app|version", json::object()},
      {"plugin:event|listen", listen_args},
      {"show_main_window", json::object()},
      {"nope", json::object()},
  };

  for (const auto& foreign : documents) {
    SCOPED_TRACE(foreign.expected_uri);
    {
      NavigationLockBypass bypass(view("main"));
      ASSERT_GT(bypass.blocked(), 0u);
      int before = harness().loads_finished("main");
      webkit_web_view_load_html(view("main"), "<!doctype html><p>elsewhere</p>", foreign.base_uri);
      harness().wait_loaded("main", before + 1);
    }
    ASSERT_STREQ(webkit_web_view_get_uri(view("main")), foreign.expected_uri);
    for (const auto& [command, args] : calls) {
      SCOPED_TRACE(command);
      EXPECT_EQ(page_call(view("main"), command, args), rejected(not_allowed(command)));
    }
    EXPECT_EQ(emit_from_worker(app(), event, json::object()), 0u);

    // Back on our page (the lock lets it in), the same window may call again.
    load_own_page("main", "index.html");
    EXPECT_EQ(page_call(view("main"), "plugin:app|version"), resolved("\"2.0.0\""));
  }
}

}  // namespace
}  // namespace brevano::integration
