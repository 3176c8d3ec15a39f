// The key-value store service: one store per file shared by pages and native
// code, change events, debounced atomic saves, bad files and bad names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "framework/bridge/handle.h"
#include "framework/bridge/message.h"
#include "framework/store.h"
#include "test_support.h"

// The crash test builds the child's environment from this list of the current process's variables,
// plus one variable of its own.
extern char** environ;

namespace brevano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Keeps every message delivered to it, under a mutex. In the concurrent test, deliveries arrive
// from the writer threads.
class RecordingPage : public framework::PageSink {
 public:
  void deliver(std::string message_json) override {
    std::lock_guard lock(mutex);
    messages.push_back(json::parse(message_json));
  }
  // Returns only each message's "payload" member, copied under the lock. `at` throws if a message
  // has no payload.
  std::vector<json> payloads() {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto& m : messages) out.push_back(m.at("payload"));
    return out;
  }
  std::mutex mutex;
  std::vector<json> messages;
};

// mkdtemp fills in the XXXXXX in the string's own buffer, so the returned path names the directory
// it actually created.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "store-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Binary mode writes the malformed-file cases byte for byte, including an embedded NUL. Parent
// directories are made first, which also lets a plain file be written where the data directory
// would go.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file unchanged, so tests can compare exact bytes, indentation and missing final
// newline included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the times a file is replaced: every save renames a new file onto it.
class ReplaceCounter {
 public:
  // Watches the directory rather than the file, because a rename onto the name replaces the file.
  // The directory must exist before the watch is added, and the non-blocking descriptor lets
  // count() stop when no events are queued.
  ReplaceCounter(const fs::path& directory, std::string name) : name_(std::move(name)) {
    fs::create_directories(directory);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~ReplaceCounter() { ::close(fd_); }
  // Reads the events that arrived so far; returns the total count.
  int count() {
    // The buffer is aligned so the records read into it can be viewed as inotify_event headers.
    alignas(inotify_event) char buffer[8192];
    // Drains every queued event: read returns -1 with EAGAIN once the queue is empty. The counters
    // persist, so each call adds to the earlier totals.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if ((event->mask & IN_MOVED_TO) && event->len && name_ == event->name) ++replaced_;
        // Writing in place (not through a rename) would show up here.
        if ((event->mask & IN_CLOSE_WRITE) && event->len && name_ == event->name) ++in_place_;
        // Each record is a fixed header followed by `len` bytes of padded name, so both parts are
        // skipped to reach the next record.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return replaced_;
  }
  // Drains the queue first so the in-place count includes events that arrived since the last
  // count().
  int in_place_writes() {
    count();
    return in_place_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int replaced_ = 0;
  int in_place_ = 0;
};

class StoreTest : public testing::Test {
 protected:
  // XDG_DATA_HOME must point at the fresh directory before the app is built, so that data_dir()
  // resolves inside it and every store file lands there.
  void SetUp() override {
    root_ = make_temp_dir();
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    app_ = test::make_app();
    framework::register_store_service(*app_);
    dir_ = app_->data_dir();
  }
  void TearDown() override {
    // The app is destroyed before the variable is restored and the directory removed.
    app_.reset();
    if (old_data_home_) {
      setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(root_);
  }

  // Sends the command as a page in window "main" would, then blocks. A call that never answers
  // yields ok = false with "<no answer>" after five seconds.
  test::Answer call(const std::string& command, const json& args) {
    test::PendingCall pending(command, args);
    framework::handle_page_call(*app_, pending.call);
    return pending.wait();
  }
  // On failure this records a non-fatal failure and returns null, so the test goes on and reports
  // later mismatches too.
  json call_ok(const std::string& command, const json& args) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args << " -> " << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }
  // Defaults are nested under options.defaults only when given. The answer is the store's numeric
  // resource id.
  std::uint32_t load(const std::string& path, const json& defaults = nullptr) {
    json args = {{"path", path}};
    if (!defaults.is_null()) args["options"] = {{"defaults", defaults}};
    return call_ok("plugin:store|load", args).get<std::uint32_t>();
  }
  // Each listening page gets its own label ("doc-1", "doc-2", ...), so two pages are two separate
  // listeners for the change event.
  std::shared_ptr<RecordingPage> listening_page() {
    auto page = std::make_shared<RecordingPage>();
    app_->events().listen(page, "doc-" + std::to_string(++pages_), framework::kStoreChangeEvent, 1);
    return page;
  }

  fs::path root_;
  fs::path dir_;
  std::optional<std::string> old_data_home_;
  std::unique_ptr<framework::App> app_;
  int pages_ = 0;
};

TEST_F(StoreTest, PagesAndNativeCodeShareOneStoreAndEveryChangeReachesEveryPage) {
  auto main_page = listening_page();
  auto prompt_page = listening_page();
  const json colour_default = {{"config", {{"mode", "fixed"}, {"hue", 270}}}};

  auto rid = load("loading-color.json", colour_default);
  // Loading the same name again returns the same resource id. The second caller's defaults play no
  // part.
  EXPECT_EQ(load("loading-color.json", {{"config", "ignored"}}), rid);
  auto native = framework::open_store(*app_, "loading-color.json", {{"other", 1}});
  EXPECT_EQ(native->resource_id(), rid);
  EXPECT_EQ(native->path(), dir_ / "loading-color.json");

  // A page writes; the other page and the native side see it.
  const json rainbow = {{"mode", "rainbow"}, {"hue", 10}};
  call_ok("plugin:store|set", {{"rid", rid}, {"key", "config"}, {"value", rainbow}});
  EXPECT_EQ(json(*native->get("config")), rainbow);
  // The native side deletes; the pages see the key gone.
  EXPECT_TRUE(native->remove("config"));
  // get answers a [value, exists] pair, so a removed key reads as [null, false] rather than only
  // null.
  EXPECT_EQ(call_ok("plugin:store|get", {{"rid", rid}, {"key", "config"}}), json::array({nullptr, false}));
  EXPECT_EQ(call_ok("plugin:store|delete", {{"rid", rid}, {"key", "config"}}), false);
  native->set("config", {{"mode", "random"}, {"hue", 0}});
  EXPECT_EQ(call_ok("plugin:store|get", {{"rid", rid}, {"key", "config"}}),
            json::array({{{"mode", "random"}, {"hue", 0}}, true}));
  EXPECT_EQ(call_ok("plugin:store|entries", {{"rid", rid}}),
            json::array({json::array({"config", {{"mode", "random"}, {"hue", 0}}})}));

  const std::string path = (dir_ / "loading-color.json").string();
  auto change = [&](const json& value, bool exists) {
    return json{{"path", path}, {"resourceId", rid}, {"key", "config"}, {"value", value}, {"exists", exists}};
  };
  // Four events in write order: the page's set, the native removal, the page's delete of an
  // already missing key (announced even though it answered false), and the native set. The get and
  // entries calls announce nothing.
  const std::vector<json> expected = {change(rainbow, true), change(nullptr, false), change(nullptr, false),
                                      change({{"mode", "random"}, {"hue", 0}}, true)};
  EXPECT_EQ(main_page->payloads(), expected);
  EXPECT_EQ(prompt_page->payloads(), expected);
  EXPECT_EQ(main_page->messages.at(0).at("event"), "store://change");
}

TEST_F(StoreTest, OnlyTheFirstOpenerDefaultsApplyAndTheFileWinsOverThem) {
  write_file(dir_ / "settings.json", R"({"onboarding": {"completed": true}, "SHOW_DIFF": false})");
  auto first = framework::open_store(*app_, "settings.json", {{"SHOW_DIFF", true}, {"SOUND_ENABLED", true}});
  // The store is already open, so these defaults are ignored. Neither DEBUG_MODE_ENABLED nor
  // SOUND_ENABLED=false appears below.
  auto rid = load("settings.json", {{"DEBUG_MODE_ENABLED", false}, {"SOUND_ENABLED", false}});
  EXPECT_EQ(rid, first->resource_id());
  // The file's keys in the file's order, then the first opener's missing defaults.
  EXPECT_EQ(call_ok("plugin:store|entries", {{"rid", rid}}),
            json::parse(R"([["onboarding", {"completed": true}], ["SHOW_DIFF", false], ["SOUND_ENABLED", true]])"));
  EXPECT_FALSE(first->has("DEBUG_MODE_ENABLED"));

  // A missing file starts from the defaults alone, and opening writes nothing.
  auto fresh = framework::open_store(*app_, "theme.json", {{"theme", "system"}});
  EXPECT_EQ(fresh->keys(), std::vector<std::string>{"theme"});
  // flush_stores forces any pending save. Since the file still does not exist afterwards, filling
  // in defaults did not mark the store as changed.
  framework::flush_stores(*app_);
  EXPECT_FALSE(fs::exists(dir_ / "theme.json"));
}

TEST_F(StoreTest, MalformedFilesOpenAsEmptyPlusDefaultsUntilTheNextSave) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"not JSON", "SHOW_DIFF=true"},
      {"truncated", R"({"SHOW_DIFF": false, "onboarding": {"completed": tr)"},
      {"empty", ""},
      {"array", R"([{"SHOW_DIFF": false}])"},
      {"text", R"("SHOW_DIFF")"},
      {"number", "42"},
      {"null", "null"},
      {"invalid UTF-8", "{\"SHOW_DIFF\": \"\xff\xfe\"}"},
      {"binary", std::string("\0\x01\x02{", 4)},
  };
  const ordered_json defaults = {{"SHOW_DIFF", true}};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    // Each case uses its own name, because reopening a name would return the already open store
    // instead of reading the file again.
    const std::string name = "bad-" + std::to_string(i) + ".json";
    write_file(dir_ / name, files[i].second);
    auto store = framework::open_store(*app_, name, defaults);
    EXPECT_EQ(store->contents(), defaults);
    framework::flush_stores(*app_);
    // A file that failed to parse is left byte-for-byte as it was until something is actually
    // saved.
    EXPECT_EQ(read_file(dir_ / name), files[i].second) << "opening must not touch the file";
    store->set("SOUND_ENABLED", false);
    store->save();
    // The save replaces the bad file with the defaults plus the new key.
    EXPECT_EQ(json::parse(read_file(dir_ / name)), json::parse(R"({"SHOW_DIFF": true, "SOUND_ENABLED": false})"));
  }
}

TEST_F(StoreTest, NamesThatAreNotBareFileNamesAreRefused) {
  write_file(root_ / "outside.json", R"({"secret": 1})");
  const std::vector<std::string> names = {
      "", ".", "..", "../outside.json", "../../etc/passwd", "/etc/passwd", "sub/settings.json",
      "sub\\settings.json", "settings..json", std::string("settings.json\0.txt", 18)};
  for (const auto& name : names) {
    SCOPED_TRACE(json(name).dump());
    auto answer = call("plugin:store|load", {{"path", name}});
    EXPECT_FALSE(answer.ok);
    // rfind with position 0 only matches at the start, so this checks that the error text begins
    // with the prefix.
    EXPECT_EQ(answer.text.rfind("Invalid store path ", 0), 0u) << answer.text;
    EXPECT_THROW(framework::open_store(*app_, name), framework::StoreError);
  }
  EXPECT_EQ(call("plugin:store|load", {{"path", "../outside.json"}}).text,
            "Invalid store path \"../outside.json\": a store is named by a bare file name inside the data "
            "directory (no \"/\", \"\\\", \"..\" or NUL)");
  // The refused "../outside.json" was never read or written.
  EXPECT_EQ(read_file(root_ / "outside.json"), R"({"secret": 1})");
  // Names that merely look odd are still plain files in the data directory.
  for (const char* name : {".hidden.json", "settings.json.bak", "ünïcode.json"}) {
    EXPECT_NO_THROW(framework::open_store(*app_, name)->save()) << name;
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
}

TEST_F(StoreTest, CommandsRefuseUnknownStoresAndBadOptions) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // An unknown id, a negative id where an unsigned 32-bit one is expected, and non-map defaults
  // are each refused with the exact text shown.
  const std::vector<Case> cases = {
      {"plugin:store|get", {{"rid", 99u}, {"key", "a"}}, "Invalid store resource id: 99"},
      {"plugin:store|save", {{"rid", 99u}}, "Invalid store resource id: 99"},
      {"plugin:store|set", {{"rid", -1}, {"key", "a"}, {"value", 1}},
       "invalid args `rid` for command `plugin:store|set`: invalid value: integer `-1`, expected u32"},
      {"plugin:store|load", {{"path", "a.json"}, {"options", {{"defaults", "x"}}}},
       "invalid args `options` for command `plugin:store|load`: `defaults`: invalid type: string \"x\", "
       "expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  // Native callers are refused non-object defaults too, by an exception rather than an error
  // answer.
  EXPECT_THROW(framework::open_store(*app_, "a.json", ordered_json::array({1})), framework::StoreError);
}

TEST_F(StoreTest, FilesArePrettyPrintedWithTwoSpacesInStoreOrder) {
  auto store = framework::open_store(*app_, "order.json");
  store->set("zeta", true);
  store->set("alpha", ordered_json::parse(R"({"mode": "fixed", "hue": 270, "list": [1, 2.5, null]})"));
  store->set("empty", ordered_json::object());
  store->set("none", ordered_json::array());
  store->set("text", "Grüße ’ \"quoted\" /");
  store->set("zeta", false);  // replacing keeps the key's place
  store->save();
  // Keys appear in first-insertion order and nesting uses two spaces. Non-ASCII text and "/" are
  // written as they are, quotes are escaped, and there is no final newline.
  EXPECT_EQ(read_file(dir_ / "order.json"),
            "{\n"
            "  \"zeta\": false,\n"
            "  \"alpha\": {\n"
            "    \"mode\": \"fixed\",\n"
            "    \"hue\": 270,\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"text\": \"Grüße ’ \\\"quoted\\\" /\"\n"
            "}");
  // Keys no code knows survive a round trip in place.
  write_file(dir_ / "kept.json", "{\n  \"unknown\": [1],\n  \"b\": 2\n}");
  auto kept = framework::open_store(*app_, "kept.json", {{"a", 1}});
  kept->set("b", 3);
  kept->save();
  // The unknown key keeps its place, "b" is updated in place, and the default "a" is appended
  // because the file lacked it.
  EXPECT_EQ(read_file(dir_ / "kept.json"), "{\n  \"unknown\": [\n    1\n  ],\n  \"b\": 3,\n  \"a\": 1\n}");
}

TEST_F(StoreTest, AValueAPageSetsKeepsTheKeyOrderThePageWrote) {
  auto rid = load("loading-color.json");
  // The message is built from raw text because nlohmann::json keeps object keys sorted. Passing
  // the value as json would reach the store as a, hue, mode instead of the order written here.
  auto message = framework::parse_bridge_message(
      R"({"cmd":"plugin:store|set","args":{"rid":)" + std::to_string(rid) +
      R"(,"key":"config","value":{"mode":"fixed","hue":270,"a":true}}})");
  ASSERT_TRUE(message);
  // Args are left null and the payload parsed from the message is used, so the written key order
  // survives.
  test::PendingCall pending(message->command, nullptr);
  pending.call.payload = message->payload;
  framework::handle_page_call(*app_, pending.call);
  ASSERT_TRUE(pending.wait().ok);
  // open_store returns the store the page wrote to, so this save writes the page's value.
  framework::open_store(*app_, "loading-color.json")->save();
  EXPECT_EQ(read_file(dir_ / "loading-color.json"),
            "{\n  \"config\": {\n    \"mode\": \"fixed\",\n    \"hue\": 270,\n    \"a\": true\n  }\n}");
}

TEST_F(StoreTest, ABurstOfChangesIsWrittenOnceAfterItEnds) {
  ReplaceCounter writes(dir_, "burst.json");
  auto store = framework::open_store(*app_, "burst.json");
  auto rid = store->resource_id();
  auto longest_gap = std::chrono::steady_clock::duration::zero();
  auto last = std::chrono::steady_clock::now();
  // Even iterations write through the page command, odd ones natively, so both paths feed the same
  // pending save.
  for (int i = 0; i < 100; ++i) {
    if (i % 2) {
      store->set("counter", i);
    } else {
      call_ok("plugin:store|set", {{"rid", rid}, {"key", "counter"}, {"value", i}});
    }
    auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, now - last);
    last = now;
  }
  // A machine so loaded that one call took the whole delay may save in between.
  const bool burst = longest_gap < 90ms;
  if (burst) {
    EXPECT_EQ(writes.count(), 0) << "nothing is written while the burst goes on";
  }
  // Waits up to three seconds for the delayed save, then 300 ms more to catch any second write
  // that would break the single-write rule.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (writes.count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  if (burst) {
    EXPECT_EQ(writes.count(), 1);
  }
  const int after_burst = writes.count();
  // Every change to burst.json came from a rename; none was written in place.
  EXPECT_EQ(writes.in_place_writes(), 0);
  // The last iteration, i = 99, is odd, so the final value comes from the native set.
  EXPECT_EQ(read_file(dir_ / "burst.json"), "{\n  \"counter\": 99\n}");

  // An explicit save writes at once and leaves the automatic one nothing to do.
  store->set("counter", 100);
  call_ok("plugin:store|save", {{"rid", rid}});
  EXPECT_EQ(writes.count(), after_burst + 1);
  std::this_thread::sleep_for(300ms);
  // No further write arrives after the explicit save, so the pending automatic save had nothing
  // left to do.
  EXPECT_EQ(writes.count(), after_burst + 1);

  // Quitting writes what is still pending, without waiting for the delay.
  store->set("counter", 101);
  app_->run_exit_hooks();
  // Checked right after the hooks return, with no waiting, so the exit write happens inside
  // run_exit_hooks.
  EXPECT_EQ(writes.count(), after_burst + 2);
  EXPECT_EQ(read_file(dir_ / "burst.json"), "{\n  \"counter\": 101\n}");
}

TEST_F(StoreTest, AFailedSaveIsReportedAndTheMemoryKeepsTheValue) {
  auto rid = load("settings.json");
  call_ok("plugin:store|set", {{"rid", rid}, {"key", "SOUND_ENABLED"}, {"value", false}});
  // The data directory cannot be created: a file stands in its place.
  fs::remove_all(dir_);
  // Writes a plain file at the data directory's path (its parent is created by write_file), so
  // creating the directory fails.
  write_file(dir_, "not a directory");
  auto answer = call("plugin:store|save", {{"rid", rid}});
  EXPECT_FALSE(answer.ok);
  // The error names the directory it could not create.
  EXPECT_NE(answer.text.find("failed to create " + dir_.string()), std::string::npos) << answer.text;
  // The failed save did not drop or roll back the value held in memory.
  EXPECT_EQ(call_ok("plugin:store|get", {{"rid", rid}, {"key", "SOUND_ENABLED"}}), json::array({false, true}));
  // Once the directory can be made again the next save succeeds.
  fs::remove(dir_);
  call_ok("plugin:store|save", {{"rid", rid}});
  EXPECT_EQ(read_file(dir_ / "settings.json"), "{\n  \"SOUND_ENABLED\": false\n}");
}

// A page sink that writes another store while an event is being delivered,
// as a native listener reacting to a change might.
class EchoingPage : public RecordingPage {
 public:
  // Keeps the second store so that each delivered change can be copied into it.
  explicit EchoingPage(std::shared_ptr<framework::Store> echo) : echo_(std::move(echo)) {}
  void deliver(std::string message_json) override {
    RecordingPage::deliver(message_json);
    auto payload = json::parse(message_json).at("payload");
    // Changes to the echo store come back to this page too. Skipping its own resource id stops
    // each echo from echoing again without end.
    if (payload.at("resourceId") != echo_->resource_id()) echo_->set("last", ordered_json(payload.at("value")));
  }

 private:
  std::shared_ptr<framework::Store> echo_;
};

TEST_F(StoreTest, ConcurrentWritersAreAnnouncedInTheOrderOfTheirWrites) {
  auto store = framework::open_store(*app_, "race.json");
  auto echo = framework::open_store(*app_, "echo.json");
  auto page = std::make_shared<EchoingPage>(echo);
  app_->events().listen(page, "doc-echo", framework::kStoreChangeEvent, 1);

  constexpr int kThreads = 8, kWrites = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        store->set("shared", t * kWrites + i);
        store->set("own-" + std::to_string(t), i);
      }
    });
  }
  for (auto& w : writers) w.join();

  auto payloads = page->payloads();
  std::vector<json> race, echoes;
  for (auto& p : payloads) (p.at("resourceId") == store->resource_id() ? race : echoes).push_back(p);
  // 8 threads times 200 iterations times 2 sets gives 3200 announcements, one per write.
  ASSERT_EQ(race.size(), size_t{2 * kThreads * kWrites});
  // Each race announcement triggered exactly one echo write, and so one echo announcement.
  EXPECT_EQ(echoes.size(), race.size());
  // The last announcement of a key carries the value the store ended with.
  std::map<std::string, json> last;
  for (const auto& p : race) last[p.at("key")] = p.at("value");
  // The last announcement for each key equals the store's final value only if announcements follow
  // the order the writes were applied.
  for (const auto& key : store->keys()) EXPECT_EQ(last.at(key), json(*store->get(key))) << key;
  // The echo store ends with the value of the final race announcement, so echoes were written in
  // announcement order as well.
  EXPECT_EQ(json(*echo->get("last")), last.at(race.back().at("key").get<std::string>()));
}

// --- A process killed in the middle of saving ------------------------------

constexpr const char* kCrashDirVariable = "BREVANO_STORE_CRASH_DIR";
// 512 KiB per save, so each write lasts long enough for a kill to land in the middle of it.
constexpr size_t kPaddingSize = 512 * 1024;  // large enough that a write takes a while

// Runs only as the child of the test below: saves without pause until killed.
TEST(StoreCrashChild, DISABLED_SavesUntilKilled) {
  const char* dir = std::getenv(kCrashDirVariable);
  ASSERT_NE(dir, nullptr);
  // The data home comes from the variable the parent set, so each round reopens the same file.
  setenv("XDG_DATA_HOME", dir, 1);
  auto app = test::make_app();
  framework::register_store_service(*app);
  auto store = framework::open_store(*app, "crash.json");
  auto previous = store->get("entry");
  // Resumes from the counter already in the file, so counters keep rising across rounds.
  int start = previous ? previous->at("counter").get<int>() : 0;
  for (int i = start + 1;; ++i) {
    // The padding letter follows the counter ('a' + i % 26). A file mixing two saves would show a
    // counter whose letter does not match.
    store->set("entry", {{"counter", i}, {"padding", std::string(kPaddingSize, static_cast<char>('a' + i % 26))}});
    store->save();
    // Printed once, after the first save has finished, so the parent only kills the child once a
    // complete file exists.
    if (i == start + 1) std::printf("saving\n"), std::fflush(stdout);
  }
}

TEST(StoreCrash, AKilledWriterLeavesTheOldFileOrTheNewOneNeverABrokenOne) {
  const fs::path root = make_temp_dir();
  struct RemoveAtEnd {
    fs::path path;
    ~RemoveAtEnd() { fs::remove_all(path); }
  } cleanup{root};
  const fs::path file = root / "com.dornvale.brevano" / "crash.json";
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 random(12345);
  int last_counter = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the pipe's write end, and its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text;
    // The child inherits the full environment plus the crash directory variable.
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kCrashDirVariable) + "=" + root.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child is this same test executable, run with a filter that selects only the saving test.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=StoreCrashChild.DISABLED_SavesUntilKilled";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // Wait until it is saving, then kill it at a random moment.
    std::string seen;
    pollfd p{out[0], POLLIN, 0};
    // Reads until "saving\n" appears. It gives up when a 10 s poll times out or read reports end
    // of file or an error.
    while (seen.find("saving\n") == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buffer[4096];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    // Kills between 0 and 39 999 µs into the save loop, to land at varied points in a write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ::close(out[0]);
    ASSERT_NE(seen.find("saving\n"), std::string::npos) << "the child never started saving: " << seen;
    // The child must have died from the signal, not exited on its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto text = read_file(file);
    // With exceptions off, text that does not parse yields a discarded value, so the is_object
    // check fails instead of throwing.
    auto contents = json::parse(text, nullptr, false);
    ASSERT_TRUE(contents.is_object()) << "broken file of " << text.size() << " bytes";
    int counter = contents.at("entry").at("counter").get<int>();
    // The child finished at least one save after reading the previous counter, so the counter must
    // rise by at least one.
    EXPECT_GE(counter, last_counter + 1);
    EXPECT_EQ(contents.at("entry").at("padding"), std::string(kPaddingSize, static_cast<char>('a' + counter % 26)));
    last_counter = counter;
  }
  // Each start clears what the killed process left behind; at most the last one's remains.
  int leftovers = 0;
  // Counts every directory entry other than crash.json itself.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) leftovers += entry.path() != file;
  EXPECT_LE(leftovers, 1);
}

}  // namespace
}  // namespace brevano
