// The application's command router: argument rules, error texts, threading.
#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"

namespace brevano {
namespace {

using nlohmann::json;
using test::PendingCall;

struct RouterCase {
  const char* name;
  const char* command;
  json args;
  const char* expected_error;
};

class RouterErrors : public ::testing::TestWithParam<RouterCase> {};

// Each case goes through handle_page_call, the same path a page call takes, so the checked text is
// exactly what the page would receive; wait blocks until the responder has answered.
TEST_P(RouterErrors, AnswersTheExactText) {
  auto app = test::make_app();
  const auto& c = GetParam();
  PendingCall pending(c.command, c.args);
  framework::handle_page_call(*app, pending.call);
  auto answer = pending.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, c.expected_error);
}

// Every register_prompt_shortcut_command argument except minimalMode, so MissingRequiredKey sees
// exactly one key gone, and the other cases add minimalMode back through with.
const json kPromptShortcut = {{"promptId", "p1"}, {"shortcut", "Control+K"}, {"useSelectedText", true}};
// Enough for stream_llm to parse on its own, as OptionalNullOrAbsentIsNoneAndExtraKeysAreIgnored
// shows; each stream_llm case then spoils one key. onMessage already uses the __CHANNEL__:<id>
// form the router demands.
const json kStreamBase = {{"apiKey", "k"},    {"provider", "openai"}, {"model", "gpt"},
                          {"promptTemplate", "t"}, {"text", "x"},     {"onMessage", "__CHANNEL__:3"}};

// base is taken by value, so update merges into a copy and the shared constants stay untouched;
// keys in extra replace keys in base, e.g. useSelectedText true becomes 1.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

// Command names match exactly, so letter case and a trailing space both fail, and the error echoes
// the name unchanged, which gives two spaces before "not found". The naming lambda turns each
// case's name into the test suffix, so names must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterErrors,
    ::testing::Values(
        RouterCase{"LetterCaseCounts", "Show_main_window", json::object(), "Command Show_main_window not found"},
        RouterCase{"TrailingSpaceCounts", "show_main_window ", json::object(), "Command show_main_window  not found"},
        RouterCase{"MissingRequiredKey", "register_prompt_shortcut_command", kPromptShortcut,
                   "invalid args `minimalMode` for command `register_prompt_shortcut_command`: command "
                   "register_prompt_shortcut_command missing required key minimalMode"},
        RouterCase{"BooleanRefusesOne", "register_prompt_shortcut_command",
                   with(kPromptShortcut, {{"useSelectedText", 1}, {"minimalMode", false}}),
                   "invalid args `useSelectedText` for command `register_prompt_shortcut_command`: invalid type: "
                   "integer `1`, expected a boolean"},
        RouterCase{"FirstBadArgumentWins", "register_prompt_shortcut_command",
                   json{{"promptId", 7}, {"shortcut", false}},
                   "invalid args `promptId` for command `register_prompt_shortcut_command`: invalid type: integer "
                   "`7`, expected a string"},
        RouterCase{"RequiredNullIsATypeError", "cancel_llm", json{{"requestId", nullptr}},
                   "invalid args `requestId` for command `cancel_llm`: invalid type: null, expected a string"},
        RouterCase{"U32TooLarge", "stream_llm", with(kStreamBase, {{"maxTokens", 4294967296LL}}),
                   "invalid args `maxTokens` for command `stream_llm`: invalid value: integer `4294967296`, expected "
                   "u32"},
        RouterCase{"U32Negative", "stream_llm", with(kStreamBase, {{"maxTokens", -1}}),
                   "invalid args `maxTokens` for command `stream_llm`: invalid value: integer `-1`, expected u32"},
        RouterCase{"U32Fraction", "stream_llm", with(kStreamBase, {{"maxTokens", 1.5}}),
                   "invalid args `maxTokens` for command `stream_llm`: invalid type: floating point `1.5`, expected "
                   "u32"},
        RouterCase{"NumberRefusesText", "stream_llm", with(kStreamBase, {{"temperature", "hot"}}),
                   "invalid args `temperature` for command `stream_llm`: invalid type: string \"hot\", expected f64"},
        RouterCase{"ChannelMustBeAChannel", "stream_llm", with(kStreamBase, {{"onMessage", "3"}}),
                   "invalid args `onMessage` for command `stream_llm`: invalid value: string \"3\", expected a string "
                   "of the form __CHANNEL__:<id>"},
        RouterCase{"RecordMustBeAnObject", "open_prompt_window", json{{"context", "x"}},
                   "invalid args `context` for command `open_prompt_window`: invalid type: string \"x\", expected "
                   "struct PromptContext"},
        RouterCase{"ListMustBeAList", "update_tray_prompts", json{{"prompts", json::object()}},
                   "invalid args `prompts` for command `update_tray_prompts`: invalid type: map, expected a "
                   "sequence"}),
    [](const auto& info) { return std::string(info.param.name); });

// Besides the counts (36 commands, 8 on the main thread), the argument list keeps declaration
// order, which is the order keys are checked in: FirstBadArgumentWins relies on promptId being
// reported before shortcut.
TEST(Router, HasEveryCommandWithItsThreadAndArgumentOrder) {
  auto app = test::make_app();
  EXPECT_EQ(app->app_commands().size(), 36u);
  int main_thread = 0;
  for (const auto& name : app->app_commands().names()) {
    // find returns a pointer to the row; each name came from names(), so it is not null here.
    if (app->app_commands().find(name)->runs_on == framework::RunsOn::MainThread) ++main_thread;
  }
  EXPECT_EQ(main_thread, 8);
  std::vector<std::string> order;
  for (const auto& spec : app->app_commands().find("stream_llm")->args) order.push_back(spec.key);
  EXPECT_EQ(order, (std::vector<std::string>{"apiKey", "provider", "model", "promptTemplate", "text", "onMessage",
                                             "routingSort", "pinnedProvider", "temperature", "topP", "maxTokens",
                                             "useHosted"}));
}

// take_args is called directly, bypassing dispatch, so the parsed CommandArgs can be inspected. A
// null optional value reads as none just like an absent one, and an unknown key is dropped without
// an error.
TEST(Router, OptionalNullOrAbsentIsNoneAndExtraKeysAreIgnored) {
  auto app = test::make_app();
  const auto* row = app->app_commands().find("stream_llm");
  framework::Payload payload;
  payload.args = with(kStreamBase, {{"temperature", nullptr}, {"unknownKey", {1, 2}}});
  auto taken = framework::take_args(row->name, row->args, payload, nullptr);
  // take_args returns either CommandArgs or the error text; streaming the string shows that text
  // if parsing failed, and the ASSERT stops before std::get could throw.
  ASSERT_TRUE(std::holds_alternative<framework::CommandArgs>(taken)) << std::get<std::string>(taken);
  const auto& args = std::get<framework::CommandArgs>(taken);
  EXPECT_FALSE(args.optional_number("temperature").has_value());
  EXPECT_FALSE(args.optional_u32("maxTokens").has_value());
  // channel parses "__CHANNEL__:3" from kStreamBase down to its numeric id 3.
  EXPECT_EQ(args.channel("onMessage")->id(), 3u);
  EXPECT_EQ(args.text("apiKey"), "k");
}

TEST(Router, MissingArgumentObjectCountsAsEmpty) {
  auto app = test::make_app();
  const auto* row = app->app_commands().find("open_prompt_window");
  framework::Payload payload;
  payload.args = json();  // the page sent no argument object
  // A null argument value is treated like an empty object, so the optional record reads back as
  // null rather than failing.
  auto taken = framework::take_args(row->name, row->args, payload, nullptr);
  ASSERT_TRUE(std::holds_alternative<framework::CommandArgs>(taken));
  EXPECT_TRUE(std::get<framework::CommandArgs>(taken).record("context").is_null());
}

// A bytes payload carries no keys, so a command with arguments fails on its first key, requestId,
// with the text below.
TEST(Router, BytesPayloadIsRefusedForCommandsWithArguments) {
  auto app = test::make_app();
  PendingCall pending("cancel_llm", json());
  pending.call.payload.is_bytes = true;
  framework::handle_page_call(*app, pending.call);
  EXPECT_EQ(pending.wait().text,
            "invalid args `requestId` for command `cancel_llm`: command cancel_llm expected a value for key "
            "requestId but the IPC call used a bytes payload");
}

// A table of our own rows shows the threading rules without real bodies.
struct Recorded {
  // Both slow bodies run at the same time on different threads, so appends to threads are
  // serialised by this mutex.
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

// A private table of two rows isolates dispatch's threading: MainThread rows must run inside
// dispatch on the calling thread, while Task rows go to spawn and may overlap.
TEST(Router, MainThreadRowsAnswerInlineAndTaskRowsOverlap) {
  auto app = test::make_app();
  framework::CommandTable table;
  // Held by shared_ptr and captured by value, so the slow body keeps the record alive wherever it
  // runs.
  auto recorded = std::make_shared<Recorded>();
  auto slow = [recorded](const framework::CommandContext&) -> nlohmann::ordered_json {
    {
      std::lock_guard lock(recorded->mutex);
      recorded->threads.push_back(std::this_thread::get_id());
    }
    // 400 ms each: run one after the other, two calls take at least 800 ms, above the 750 ms limit
    // checked later.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return "done";
  };
  table.add({"slow", framework::RunsOn::Task, {}, slow});
  // Returns the hash of its own thread id, so the answer tells which thread ran the body.
  table.add({"inline", framework::RunsOn::MainThread, {}, [](const framework::CommandContext&) -> nlohmann::ordered_json {
               return std::hash<std::thread::id>{}(std::this_thread::get_id());
             }});
  // dispatch starts Task rows through this callback, which hands them to the app's runtime.
  auto spawn = [&](std::function<void()> task) { app->runtime().spawn(std::move(task)); };

  PendingCall in("inline", json::object());
  ASSERT_TRUE(framework::dispatch(table, *app, in.call, spawn));
  // A zero-length wait reports ready only if dispatch answered before it returned.
  ASSERT_EQ(in.future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "answered before returning";
  // The answer is the JSON text of the number, which for an unsigned integer is its plain digits,
  // the same as to_string; equality proves the body ran on this thread.
  EXPECT_EQ(in.future.get().text, std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));

  auto started = std::chrono::steady_clock::now();
  PendingCall first("slow", json::object()), second("slow", json::object());
  ASSERT_TRUE(framework::dispatch(table, *app, first.call, spawn));
  ASSERT_TRUE(framework::dispatch(table, *app, second.call, spawn));
  // Answers are JSON-encoded, so the string result carries its quotes.
  EXPECT_EQ(first.wait().text, "\"done\"");
  EXPECT_EQ(second.wait().text, "\"done\"");
  auto elapsed = std::chrono::steady_clock::now() - started;
  // Overlapping calls finish in about 400 ms; serial ones would take at least 800.
  EXPECT_LT(elapsed, std::chrono::milliseconds(750)) << "the two slow calls ran one after the other";
  EXPECT_NE(recorded->threads.at(0), recorded->threads.at(1));
}

// One row throws CommandError, whose text must become the answer verbatim; the other throws a
// non-exception value, which must become a generic message naming the command.
TEST(Router, EveryCallIsAnsweredExactlyOnceWhateverTheBodyDoes) {
  auto app = test::make_app();
  framework::CommandTable table;
  table.add({"throws_text", framework::RunsOn::MainThread, {}, [](const framework::CommandContext&) -> nlohmann::ordered_json {
               throw framework::CommandError("Request failed: boom");
             }});
  table.add({"throws_other", framework::RunsOn::Task, {}, [](const framework::CommandContext&) -> nlohmann::ordered_json {
               throw 42;
             }});
  // answers and last are written from the responder, possibly on a runtime thread, so both are
  // guarded by mutex and done signals each answer.
  int answers = 0;
  std::string last;
  std::mutex mutex;
  std::condition_variable done;
  auto make_call = [&](const char* name) {
    framework::Call call;
    call.name = name;
    call.caller.uri = "brevano://localhost/index.html";
    // The callback counts every time it is reached, so a duplicate answer would show as answers
    // above the expected count.
    call.responder = std::make_shared<framework::Responder>([&](bool, std::string text) {
      std::lock_guard lock(mutex);
      ++answers;
      last = std::move(text);
      done.notify_all();
    });
    return call;
  };
  auto spawn = [&](std::function<void()> task) { app->runtime().spawn(std::move(task)); };
  {
    auto call = make_call("throws_text");
    // A MainThread row answers inside dispatch, so answers can be checked right after without
    // waiting.
    framework::dispatch(table, *app, call, spawn);
    // The responder has already answered, so this second resolve must not reach the callback and
    // answers stays at 1.
    call.responder->resolve("late");  // a second answer is ignored
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, "Request failed: boom");
  {
    auto call = make_call("throws_other");
    // The Task row answers later on a runtime thread, after call has left scope.
    framework::dispatch(table, *app, call, spawn);
  }
  std::unique_lock lock(mutex);
  // The predicate covers both an answer that arrived before the wait and spurious wakeups; 5 s
  // bounds the wait if no answer ever comes.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return answers == 2; }));
  EXPECT_EQ(last, "unknown error in command throws_other");
}

// A listed command with no body answers with a failure that names the command, instead of "not
// found".
TEST(Router, BodiesNotInThisBuildSayWhichCommand) {
  auto app = test::make_app();
  PendingCall pending("get_available_update", json::object());
  framework::handle_page_call(*app, pending.call);
  auto answer = pending.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "get_available_update is not available in this version");
}

}  // namespace
}  // namespace brevano
