// Events, channels and main-thread posting, with pages faked.
#include <gtest/gtest.h>
#include <glib.h>

#include <thread>

#include "framework/bridge/args.h"
#include "framework/bridge/events.h"
#include "framework/bridge/message.h"
#include "framework/bridge/page.h"
#include "framework/main_thread.h"

namespace brevano {
namespace {

using nlohmann::json;

// Keeps each delivered envelope parsed back into JSON; the mutex guards the pushes from the four
// sender threads in the channel test.
class RecordingPage : public framework::PageSink {
 public:
  void deliver(std::string message_json) override {
    std::lock_guard lock(mutex);
    messages.push_back(json::parse(message_json));
  }
  std::mutex mutex;
  std::vector<json> messages;
};

// emit returns how many pages received the event. A page with two handlers for one name gets it
// once, and a page listening to another name gets nothing. A page whose last shared_ptr was
// released is not counted, so the hub must not keep it alive.
TEST(Events, ReachOnlyLivePagesThatListen) {
  framework::EventHub hub;
  auto listening = std::make_shared<RecordingPage>();
  auto other = std::make_shared<RecordingPage>();
  auto gone = std::make_shared<RecordingPage>();
  hub.listen(listening, "doc-1", "language-changed", 1);
  hub.listen(listening, "doc-1", "language-changed", 2);  // two handlers, one delivery
  hub.listen(other, "doc-2", "theme-changed", 1);
  hub.listen(gone, "doc-3", "language-changed", 1);
  auto* gone_raw = gone.get();
  gone.reset();  // a reloaded page drops its endpoint
  (void)gone_raw;

  EXPECT_EQ(hub.emit("language-changed", {{"language", "de"}}), 1u);
  ASSERT_EQ(listening->messages.size(), 1u);
  EXPECT_EQ(listening->messages[0],
            (json{{"kind", "event"}, {"page", "doc-1"}, {"event", "language-changed"}, {"payload", {{"language", "de"}}}}));
  EXPECT_TRUE(other->messages.empty());

  // The page keeps receiving while any handler remains; only after both ids are removed does the
  // count drop to zero.
  hub.unlisten(listening, "language-changed", 1);
  hub.unlisten(listening, "language-changed", 2);
  EXPECT_EQ(hub.emit("language-changed", nullptr), 0u);
}

// Accepted names use ASCII letters, digits and the punctuation :/_-. Spaces, quotes, dots,
// non-ASCII letters and the empty name are refused.
TEST(Events, NamesAreChecked) {
  for (const char* good : {"store://change", "open_prompt", "minimal-reset", "a:b/c_d-1"}) {
    EXPECT_TRUE(framework::is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "has space", "quote\"", "dot.name", "naïve"}) {
    EXPECT_FALSE(framework::is_valid_event_name(bad)) << bad;
  }
}

// Four threads send 50 messages each. All 200 envelopes must carry indexes 0 to 199 in delivery
// order, along with the channel id and the page, so numbering and delivery happen together. Once
// the page is released, send returns false.
TEST(Channels, NumberMessagesInSendOrderAndStopWhenThePageIsGone) {
  auto page = std::make_shared<RecordingPage>();
  framework::Channel channel(7, page, "doc-1");
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) channel.send({{"event", "Token"}, {"data", "x"}});
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_EQ(page->messages.size(), 200u);
  for (size_t i = 0; i < page->messages.size(); ++i) {
    EXPECT_EQ(page->messages[i]["index"], i);
    EXPECT_EQ(page->messages[i]["id"], 7);
    EXPECT_EQ(page->messages[i]["page"], "doc-1");
  }
  page.reset();
  EXPECT_FALSE(channel.send({{"event", "Complete"}}));
}

TEST(Channels, InvalidUtf8NeverBreaksDelivery) {
  auto page = std::make_shared<RecordingPage>();
  framework::Channel channel(1, page);
  // A truncated multi-byte sequence at the end becomes one U+FFFD, so delivery still produces
  // valid JSON.
  EXPECT_TRUE(channel.send({{"event", "Token"}, {"data", std::string("ok \xE2\x82")}}));
  ASSERT_EQ(page->messages.size(), 1u);
  EXPECT_EQ(page->messages[0]["message"]["data"], "ok \xEF\xBF\xBD");
}

// A key repeated inside a record of an argument list is recorded as argument name to field name,
// while a key repeated in the args object itself is not. take_args turns that record into its
// error text.
TEST(BridgeMessages, ReadTheCallAndNoteKeysGivenTwiceInsideRecords) {
  auto message = framework::parse_bridge_message(
      R"({"cmd":"update_tray_prompts","args":{"prompts":[{"id":"a","name":"x","id":"b"}],"other":1,"other":2}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "update_tray_prompts");
  EXPECT_EQ(message->payload.duplicate_fields, (std::map<std::string, std::string>{{"prompts", "id"}}))
      << "a key repeated in the argument object itself is not a record's field";

  auto spec = framework::list_arg("prompts", false, [](const json&) {});
  auto taken = framework::take_args("update_tray_prompts", {spec}, message->payload, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(taken));
  EXPECT_EQ(std::get<std::string>(taken),
            "invalid args `prompts` for command `update_tray_prompts`: duplicate field `id`");

  // Refused: empty input, non-objects, an object without cmd, a non-string cmd, truncated JSON and
  // non-JSON text.
  for (const char* bad : {"", "[]", "{}", R"({"cmd":3})", "{\"cmd\":", "not json"}) {
    EXPECT_FALSE(framework::parse_bridge_message(bad)) << bad;
  }
  // A missing args becomes an empty object, and a bytes member marks the payload as bytes.
  auto no_args = framework::parse_bridge_message(R"({"cmd":"show_main_window"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->payload.args.is_object());
  auto bytes = framework::parse_bridge_message(R"({"cmd":"cancel_llm","bytes":[1,2]})");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->payload.is_bytes);
}

// A worker posts 100 jobs and then waits for a result, while this thread, acting as the main
// thread, drives the GLib default context until the result arrives or 5 s pass. Jobs must run in
// posting order, and the waiting call must return its job's value.
TEST(MainThread, JobsRunInPostingOrderAndWaitersGetResults) {
  framework::start_main_thread_queue();
  std::vector<int> order;
  std::atomic<int> result{0};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) framework::run_on_main([&order, i] { order.push_back(i); });
    result = framework::run_on_main_wait([] { return 42; });
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (result.load() == 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  worker.join();
  EXPECT_EQ(result.load(), 42);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // On the main thread itself, waiting runs the job inline instead of deadlocking.
  EXPECT_EQ(framework::run_on_main_wait([] { return 7; }), 7);
  // After the queue stops, posting reports failure instead of queueing.
  framework::stop_main_thread_queue();
  EXPECT_FALSE(framework::run_on_main([] {}));
}

}  // namespace
}  // namespace brevano
