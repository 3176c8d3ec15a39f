// The keychain service against the session's real Secret Service
// (gnome-keyring): what a page stores is an item with our attributes that
// other tools find, replaces the earlier key, and is nowhere in our files.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>

#include <sys/wait.h>

#include "framework/app.h"
#include "framework/bridge/handle.h"
#include "framework/config.h"
#include "framework/handles.h"
#include "framework/keyring.h"
#include "framework/store.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tests compare the answer as text: ok tells whether the command resolved, and text then holds the
// JSON of the value (such as "null") or the error message.
struct Reply {
  bool ok = false;
  std::string text;  // JSON text when ok, else the error text
};

// status stays -1 when the spawn itself fails or the shell did not exit normally; out then holds
// the spawn error instead of output.
struct ToolResult {
  int status = -1;
  std::string out;
};

// Runs a command line of the session's tools; stdin gets `input`. The output
// is stdout, plus stderr when `with_stderr`.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& input = {}, bool with_stderr = false) {
  // Each argument is shell-quoted and followed by a space, so the optional 2>&1 appended below is
  // separated from the last argument.
  std::string command;
  for (const auto& arg : argv) {
    GCharPtr quoted(g_shell_quote(arg.c_str()));
    command += std::string(quoted.get()) + " ";
  }
  // The input goes through printf %s, so it reaches the tool's stdin byte for byte with no
  // trailing newline; secret-tool store reads the secret this way.
  if (!input.empty()) {
    GCharPtr quoted(g_shell_quote(input.c_str()));
    command = "printf %s " + std::string(quoted.get()) + " | " + command;
  }
  // Without this, stderr is lost, because the spawn flags send the shell's stderr to /dev/null.
  if (with_stderr) command += "2>&1";
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Running through /bin/sh lets the pipe and redirections work; with a null environment the shell
  // inherits the test's, including the session bus address.
  const gchar* shell_argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  ToolResult result;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(shell_argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                    &out, nullptr, &status, &error)) {
    result.out = error->message;
    g_error_free(error);
    return result;
  }
  result.out = out ? out : "";
  g_free(out);
  // A tool killed by a signal reports -1, so callers checking for 0 or 1 see it as neither.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Two random_device draws make each key unique to this run, so a search or grep for it cannot
// match what other runs or tests left behind.
std::string fresh_key() {
  std::random_device random;
  return "sk-or-v1-" + std::to_string(random()) + std::to_string(random()) + "-INTEGRATION";
}

// Each test gets a new App whose files go under a temporary XDG_DATA_HOME, and the items of both
// services the tests use are cleared before and after.
class KeyringSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // Outside a desktop session the test is skipped rather than failed, since the service needs a
    // session bus and the checks need secret-tool.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || run_tool({"which", "secret-tool"}).status != 0) {
      GTEST_SKIP() << "needs the desktop session of tests/e2e/session.py (D-Bus, gnome-keyring, secret-tool)";
    }
    // g_mkdtemp replaces the XXXXXX in the buffer itself, so the same string then names the
    // created directory.
    std::string pattern = (fs::temp_directory_path() / "keyring-test-XXXXXX").string();
    ASSERT_NE(g_mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    g_setenv("XDG_DATA_HOME", root_.c_str(), TRUE);
    // The App is created only after XDG_DATA_HOME points at the temporary root.
    app_ = std::make_unique<framework::App>(framework::application_context(), std::vector<std::string>{"brevano"});
    framework::register_store_service(*app_);
    framework::register_keyring_service(*app_);
    // Leftovers from earlier runs are cleared so each test starts with no item; a clear that finds
    // nothing is ignored.
    for (const char* service : {"openai", "openrouter"}) run_tool({"secret-tool", "clear", "service", service, "account", "brevano"});
  }
  void TearDown() override {
    // When SetUp skipped, app_ is null and nothing was changed, so nothing is undone.
    if (!app_) return;
    for (const char* service : {"openai", "openrouter"}) run_tool({"secret-tool", "clear", "service", service, "account", "brevano"});
    app_.reset();
    if (old_data_home_) {
      g_setenv("XDG_DATA_HOME", old_data_home_->c_str(), TRUE);
    } else {
      g_unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(root_);
  }

  // A call from the main window's page; the command runs on a worker thread.
  Reply call(const std::string& command, const json& args) {
    // The promise is shared with the responder because an answer may arrive after the 30-second
    // wait gives up and this frame is gone.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    framework::Call call;
    call.name = command;
    call.payload.args = args;
    call.caller.window_label = "main";
    call.caller.uri = "brevano://localhost/index.html";
    call.responder = std::make_shared<framework::Responder>(
        [promise](bool ok, std::string text) { promise->set_value(Reply{ok, std::move(text)}); });
    framework::handle_page_call(*app_, std::move(call));
    // A command that never answers becomes a failed Reply with text "<no answer>" instead of
    // blocking the test.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "<no answer>"};
    return future.get();
  }

  std::string lookup(const std::string& service) {
    auto result = run_tool({"secret-tool", "lookup", "service", service, "account", "brevano"});
    return result.status == 0 ? result.out : "<none>";
  }

  fs::path root_;
  std::optional<std::string> old_data_home_;
  std::unique_ptr<framework::App> app_;
};

TEST_F(KeyringSessionTest, ASavedKeyIsAnItemWithOurAttributesAndNowhereInOurFiles) {
  const std::string first = fresh_key(), second = fresh_key();
  // Everything printed during the calls and the exit hooks is captured to check below that neither
  // key was printed.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto saved = call("plugin:keyring|set_password", {{"service", "openai"}, {"user", "brevano"}, {"password", first}});
  auto replaced = call("plugin:keyring|set_password", {{"service", "openai"}, {"user", "brevano"}, {"password", second}});
  auto read = call("plugin:keyring|get_password", {{"service", "openai"}, {"user", "brevano"}});
  auto other = call("plugin:keyring|get_password", {{"service", "openrouter"}, {"user", "brevano"}});
  // The pages keep their settings beside it; let them be written too.
  auto settings = framework::open_store(*app_, "settings.json");
  settings->set("STREAMING_ENABLED", true);
  // Running the exit hooks lets anything written at exit reach disk before the data directory is
  // searched.
  app_->run_exit_hooks();
  auto output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

  EXPECT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");
  EXPECT_TRUE(replaced.ok) << replaced.text;
  // The key comes back as a JSON string, so it is compared quotes included, via
  // json(second).dump().
  EXPECT_EQ(read.text, json(second).dump());
  EXPECT_EQ(other.text, "null");
  EXPECT_EQ(lookup("openai"), second);

  auto search = run_tool({"secret-tool", "search", "--all", "service", "openai", "account", "brevano"}, {}, true);
  EXPECT_EQ(search.status, 0);
  for (const std::string line : {"schema = com.dornvale.brevano.ApiKey", "attribute.service = openai",
                                 "attribute.account = brevano"}) {
    // Matching with the newline keeps a longer value, such as a service openai-x, from passing.
    EXPECT_NE(search.out.find(line + "\n"), std::string::npos) << search.out;
  }
  // Had the first item been kept beside the second, its secret would appear in the --all listing.
  EXPECT_EQ(search.out.find(first), std::string::npos) << "the first key must have been replaced, not kept";

  // Without the settings file present, the grep below could pass on an empty directory.
  ASSERT_TRUE(fs::exists(app_->data_dir() / "settings.json"));
  for (const auto& key : {first, second}) {
    // grep exits 0 on a match, 1 on none and 2 on an error, so only 1 passes.
    EXPECT_EQ(run_tool({"grep", "-r", "-F", "-l", key, app_->data_dir().string()}).status, 1)
        << "the key was found in the data directory";
    EXPECT_EQ(output.find(key), std::string::npos) << "the key was printed";
  }
}

TEST_F(KeyringSessionTest, AMissingKeyReadsAsNullAndDeletingItFails) {
  const std::string key = fresh_key();
  const json args = {{"service", "openrouter"}, {"user", "brevano"}};
  EXPECT_EQ(call("plugin:keyring|get_password", args).text, "null");
  ASSERT_TRUE(call("plugin:keyring|set_password", {{"service", "openrouter"}, {"user", "brevano"}, {"password", key}}).ok);
  auto first = call("plugin:keyring|delete_password", args);
  EXPECT_TRUE(first.ok) << first.text;
  EXPECT_EQ(lookup("openrouter"), "<none>");
  auto second = call("plugin:keyring|delete_password", args);
  // A delete finds nothing to remove here and fails with the message below, while the read after
  // it still resolves to null.
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, "No matching entry found in secure storage");
  EXPECT_EQ(call("plugin:keyring|get_password", args).text, "null");
}

TEST_F(KeyringSessionTest, ItemsThatOtherProgramsStoredAreOutOfReach) {
  // Same attributes, but not our schema: another program's item.
  const std::string foreign = fresh_key();
  // secret-tool stores under its own schema with the same service and account attributes; the
  // foreign key is given on stdin.
  ASSERT_EQ(run_tool({"secret-tool", "store", "--label=elsewhere", "service", "openrouter", "account", "brevano"}, foreign)
                .status,
            0);
  // The service sees only items of its own schema, so this read and the delete below find nothing.
  EXPECT_EQ(call("plugin:keyring|get_password", {{"service", "openrouter"}, {"user", "brevano"}}).text, "null");
  EXPECT_EQ(call("plugin:keyring|delete_password", {{"service", "openrouter"}, {"user", "brevano"}}).text,
            "No matching entry found in secure storage");
  // The foreign item is untouched by the failed delete; TearDown's clear by attributes removes it.
  EXPECT_EQ(lookup("openrouter"), foreign);
}

}  // namespace
}  // namespace brevano
