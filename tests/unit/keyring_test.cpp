// The keychain service without a Secret Service: what it refuses before it
// talks to one, and what it says when none answers. (Storing and reading real
// items runs in tests/integration/keyring_test.cpp, inside a desktop session.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/bridge/handle.h"
#include "framework/keyring.h"
#include "framework/main_thread.h"
#include "test_support.h"

namespace brevano {
namespace {

using nlohmann::json;

// Password value sent by the set calls; the unreachable-bus test searches answers and captured
// output for it, so it must be a string that would not appear there by chance.
constexpr const char* kKey = "sk-proj-UNIT-TEST-4f9d2c7a1b";

// gtest builds a fresh fixture for each test, so every test gets its own app with only the keyring
// service registered.
class KeyringServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    app_ = test::make_app();
    framework::register_keyring_service(*app_);
  }
  // Sends one page call through the bridge and blocks up to 30 seconds for the answer, whose ok
  // flag and text the tests inspect.
  test::Answer call(const std::string& command, const json& args) {
    test::PendingCall pending(command, args);
    framework::handle_page_call(*app_, pending.call);
    return pending.wait(std::chrono::seconds(30));
  }
  std::unique_ptr<framework::App> app_;
};

TEST_F(KeyringServiceTest, OnlyTheProviderServicesAreReachable) {
  const std::string refused =
      "The keyring holds only the provider keys \"openai\" and \"openrouter\"; other services are refused";
  // Each name differs from an allowed one in a single way: another service, empty, case, a
  // trailing or leading space, a path, or an embedded NUL; the eight-byte string keeps the bytes
  // after "openai", so a check that stops at the NUL would accept it.
  const std::vector<std::string> services = {"github", "",      "OpenAI",      "openai ",
                                             " openrouter", "login", "openai/../x", std::string("openai\0x", 8)};
  for (const auto& service : services) {
    // Dumping as JSON quotes the name, so empty, spaced and NUL-bearing names stay distinguishable
    // in failure messages.
    SCOPED_TRACE(json(service).dump());
    for (const char* command :
         {"plugin:keyring|get_password", "plugin:keyring|set_password", "plugin:keyring|delete_password"}) {
      // The refusal must come before argument checks or any bus access, because all three commands
      // get the same arguments and must answer the same text.
      auto answer = call(command, {{"service", service}, {"user", "brevano"}, {"password", kKey}});
      EXPECT_FALSE(answer.ok) << command;
      EXPECT_EQ(answer.text, refused) << command;
    }
  }
  // Checking the allowed names directly shows that the refusals above do not come from a check
  // that rejects every name.
  EXPECT_TRUE(framework::is_keyring_service_allowed("openai"));
  EXPECT_TRUE(framework::is_keyring_service_allowed("openrouter"));
}

// The user key must be named "user"; "account" is not accepted, and a missing key is reported with
// the exact text built from the command and key names.
TEST_F(KeyringServiceTest, ArgumentsAreServiceUserAndPassword) {
  EXPECT_EQ(call("plugin:keyring|get_password", {{"service", "openai"}, {"account", "brevano"}}).text,
            "invalid args `user` for command `plugin:keyring|get_password`: command plugin:keyring|get_password "
            "missing required key user");
  EXPECT_EQ(call("plugin:keyring|set_password", {{"service", "openai"}, {"user", "brevano"}}).text,
            "invalid args `password` for command `plugin:keyring|set_password`: command "
            "plugin:keyring|set_password missing required key password");
}

// With the main-thread queue running, both direct calls are expected to throw KeyringError rather
// than wait; the queue is stopped afterwards so later tests start without it.
TEST_F(KeyringServiceTest, NeverBlocksTheMainThread) {
  framework::start_main_thread_queue();
  EXPECT_THROW(framework::keyring_get_password("openai", "brevano"), framework::KeyringError);
  EXPECT_THROW(framework::keyring_set_password("openai", "brevano", kKey), framework::KeyringError);
  framework::stop_main_thread_queue();
}

TEST_F(KeyringServiceTest, AnUnreachableSecretServiceFailsWithoutShowingTheKey) {
  // nullopt records that the variable was unset, so it is unset again instead of set to an empty
  // value.
  std::optional<std::string> old_bus;
  if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_bus = value;
  // A socket path that cannot exist, so no Secret Service can answer on the session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevano-test-bus", 1);
  // Both streams are captured so any log line that echoes the password is found.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto set = call("plugin:keyring|set_password", {{"service", "openai"}, {"user", "brevano"}, {"password", kKey}});
  auto get = call("plugin:keyring|get_password", {{"service", "openai"}, {"user", "brevano"}});
  auto output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // The environment is restored before any assertion or skip, so later tests see the original bus
  // address.
  if (old_bus) {
    setenv("DBUS_SESSION_BUS_ADDRESS", old_bus->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (set.ok) {
    // This process already holds a bus connection from earlier; nothing to learn here.
    call("plugin:keyring|delete_password", {{"service", "openai"}, {"user", "brevano"}});
    GTEST_SKIP() << "a session bus was already connected";
  }
  for (const auto& answer : {set, get}) {
    EXPECT_FALSE(answer.ok);
    // rfind with position 0 returning 0 means the text starts with the prefix.
    EXPECT_EQ(answer.text.rfind("Platform secure storage failure: ", 0), 0u) << answer.text;
    EXPECT_EQ(answer.text.find(kKey), std::string::npos);
  }
  EXPECT_EQ(output.find(kKey), std::string::npos) << output;
}

}  // namespace
}  // namespace brevano
