// Start-up rules that need no display: the login-launch test, the autostart
// entry and the compiled-in configuration.
#include <gtest/gtest.h>

#include "framework/autostart.h"
#include "framework/config.h"
#include "lib.h"

namespace brevano {
namespace {

// The flag counts only as an exact whole argument at any position, the program path included; a
// value suffix, different case, trailing space or shorter prefix does not count.
TEST(LaunchedAtLogin, OnlyTheExactWholeArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{
           {{"brevano"}, false},
           {{"brevano", "--autostart"}, true},
           {{"brevano", "--verbose", "--autostart"}, true},
           {{"--autostart"}, true},  // the program path counts too
           {{"brevano", "--autostart=1"}, false},
           {{"brevano", "--AUTOSTART"}, false},
           {{"brevano", "--autostart "}, false},
           {{"brevano", "--autostar"}, false},
       }) {
    EXPECT_EQ(launched_at_login(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

// Plain arguments pass unchanged, and % is doubled even outside quotes. Arguments with a space, $,
// quote, backslash or semicolon, and the empty argument, are double-quoted; the backslash escaping
// those characters is itself doubled, so one backslash in the path becomes four.
TEST(AutostartEntry, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"/usr/bin/brevano", "/usr/bin/brevano"},
           {"--autostart", "--autostart"},
           {"/opt/My Apps/brevano", "\"/opt/My Apps/brevano\""},
           {"/home/a/100%/brevano", "/home/a/100%%/brevano"},
           {"/x/$HOME/\"q\"", "\"/x/\\\\$HOME/\\\\\"q\\\\\"\""},
           {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
           {"/x/semi;colon", "\"/x/semi;colon\""},
           {"", "\"\""},
       }) {
    EXPECT_EQ(framework::desktop_exec_argument(c.argument), c.expected) << c.argument;
  }
}

TEST(AutostartEntry, StartsTheProgramWithTheLoginArgument) {
  // The program path holds a space, so it is quoted while the plain login argument follows
  // unquoted.
  auto text = framework::autostart_entry_text("Brevano", "/opt/Brevano App/brevano", {"--autostart"});
  EXPECT_NE(text.find("\nExec=\"/opt/Brevano App/brevano\" --autostart\n"), std::string::npos) << text;
  // rfind with position 0 only matches at the start, so the text must begin with the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
}

TEST(Configuration, HoldsTheIdentityMainWindowAndPolicy) {
  // The configuration is compiled in, so this checks the built values directly.
  auto config = framework::application_context();
  EXPECT_EQ(config.product_name, "Brevano");
  EXPECT_EQ(config.version, "2.0.0");
  EXPECT_EQ(config.identifier, "com.dornvale.brevano");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 1200);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 700);
  EXPECT_EQ(main.min_height, 400);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(config.sql_preload, std::vector<std::string>{"sqlite:brevano.db"});
  EXPECT_EQ(config.autostart_args, std::vector<std::string>{"--autostart"});
  ASSERT_EQ(config.updater_endpoints.size(), 1u);
  EXPECT_NE(config.updater_endpoints[0].find(
                "/api/update?target={{target}}&arch={{arch}}&current_version={{current_version}}"),
            std::string::npos);
  // The first script-src directive found must be the one beginning with 'self', so no other
  // script-src comes earlier.
  EXPECT_EQ(config.content_security_policy.find("script-src 'self';"), config.content_security_policy.find("script-src"));
  EXPECT_NE(config.content_security_policy.find("https://openrouter.ai"), std::string::npos);
  EXPECT_EQ(config.content_security_policy.find("@"), std::string::npos) << "unsubstituted build setting";
}

}  // namespace
}  // namespace brevano
