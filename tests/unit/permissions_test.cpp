// Which page may call which service command, and the opener's URL scope.
#include <gtest/gtest.h>

#include "framework/bridge/acl.h"
#include "test_support.h"

namespace brevano {
namespace {

using nlohmann::json;

// Every check in the table passes this as the calling page's URL; the foreign-page test below
// shows that the same key and window are refused from other origins.
constexpr const char* kOwnPage = "brevano://localhost/index.html";

// One row of the table: `name` becomes the generated test name through the lambda at the end of
// the instantiation, `window` is the calling window's label, `key` is the "plugin:name|command"
// key, and `allowed` is the expected outcome.
struct AclCase {
  const char* name;
  const char* window;
  const char* key;
  bool allowed;
};

class PermissionTableCases : public ::testing::TestWithParam<AclCase> {};

TEST_P(PermissionTableCases, GrantsFollowTheWindowLabel) {
  auto config = framework::application_context();
  const auto& c = GetParam();
  // The result is an optional refusal message, where an empty optional means the call is allowed.
  auto refusal = framework::check_plugin_permission(config.permissions, c.key, c.window, kOwnPage, config.scheme);
  if (c.allowed) {
    // gtest streams the message only when the expectation fails, which is exactly when a refusal
    // is present.
    EXPECT_FALSE(refusal.has_value()) << *refusal;
  } else {
    // ASSERT ends the case before the optional is dereferenced on the next line.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, std::string("Command ") + c.key + " not allowed by ACL");
  }
}

// "Main" is refused where "main" is used, so labels are compared case-sensitively. An unknown
// plugin gets the same ACL refusal text rather than a separate not-found message.
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionTableCases,
    ::testing::Values(AclCase{"IndicatorCannotHide", "minimal-indicator", "plugin:window|hide", false},
                      AclCase{"IndicatorListens", "minimal-indicator", "plugin:event|listen", true},
                      AclCase{"IndicatorUnlistens", "minimal-indicator", "plugin:event|unlisten", true},
                      AclCase{"IndicatorHasNoStore", "minimal-indicator", "plugin:store|get", false},
                      AclCase{"PromptHides", "prompt", "plugin:window|hide", true},
                      AclCase{"PromptWritesClipboard", "prompt", "plugin:clipboard-manager|write_text", true},
                      AclCase{"MainAutostart", "main", "plugin:autostart|is_enabled", true},
                      AclCase{"PromptNoAutostart", "prompt", "plugin:autostart|is_enabled", false},
                      AclCase{"ShowNowhere", "main", "plugin:window|show", false},
                      AclCase{"FocusNowhere", "prompt", "plugin:window|set_focus", false},
                      AclCase{"DestroyNowhere", "main", "plugin:window|destroy", false},
                      AclCase{"LabelIsExact", "Main", "plugin:event|listen", false},
                      AclCase{"OtherLabelsGetNothing", "settings", "plugin:app|version", false},
                      AclCase{"UnknownPluginIsRefusedNotMissing", "main", "plugin:nope|thing", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts how many of the configured keys each window is granted, so adding or removing any single
// grant changes one of these totals.
TEST(PermissionTable, WindowsHoldTheirWholeGrantSets) {
  auto config = framework::application_context();
  std::map<std::string, int> counts;
  // Only keys listed in the allowed table are tried, so a key that appears nowhere in the table is
  // never counted.
  for (const auto& [key, grants] : config.permissions.allowed) {
    for (const char* window : {"main", "prompt", "minimal-indicator"}) {
      // A refusal converts to true, so the negation counts the grants.
      if (!framework::check_plugin_permission(config.permissions, key, window, kOwnPage, config.scheme)) {
        ++counts[window];
      }
    }
  }
  EXPECT_EQ(counts["main"], 153);
  EXPECT_EQ(counts["prompt"], 150);
  EXPECT_EQ(counts["minimal-indicator"], 88);
}

// Look-alike hosts, another scheme and the empty string must each produce a refusal, so the check
// looks at the whole origin.
TEST(PermissionTable, ForeignPagesGetNothing) {
  auto config = framework::application_context();
  for (const char* uri : {"http://localhost/index.html", "https://example.com/", "about:blank", "",
                          "brevano://evil.example/index.html", "brevano://localhost.evil/"}) {
    SCOPED_TRACE(uri);
    EXPECT_TRUE(framework::check_plugin_permission(config.permissions, "plugin:event|listen", "main", uri,
                                                   config.scheme));
  }
}

// Even the application's own command (which has no plugin prefix) is refused with the ACL message
// when the call comes from a foreign page, so the origin check runs before any command lookup.
TEST(PermissionTable, CallsFromForeignPagesNeverReachACommand) {
  auto app = test::make_app();
  for (const char* name : {"show_main_window", "plugin:app|version"}) {
    test::PendingCall pending(name, json::object(), "main", "https://example.com/");
    framework::handle_page_call(*app, pending.call);
    EXPECT_EQ(pending.wait().text, std::string("Command ") + name + " not allowed by ACL");
  }
}

// From the application's own page, an unknown unprefixed command yields "not found" rather than an
// ACL refusal. The plugin key likewise gets "not found", so it gets past the check and fails only
// at lookup.
TEST(PermissionTable, OwnCommandsNeedNoGrantButMustExist) {
  auto app = test::make_app();
  test::PendingCall unknown("nope", json::object(), "minimal-indicator", "brevano://localhost/minimal-indicator.html");
  framework::handle_page_call(*app, unknown.call);
  EXPECT_EQ(unknown.wait().text, "Command nope not found");
  test::PendingCall granted_but_absent("plugin:keyring|get_secret", json::object());
  framework::handle_page_call(*app, granted_but_absent.call);
  EXPECT_EQ(granted_but_absent.wait().text, "Command plugin:keyring|get_secret not found");
}

TEST(OpenerScope, AdmitsWebMailAndPhoneLinksOnly) {
  auto config = framework::application_context();
  const auto& scope = config.permissions.global_scopes.at("opener");
  for (const char* url : {"mailto:help@brevano.app", "tel:+4930123", "http://example.com", "https://openai.com/a/b?c"}) {
    EXPECT_TRUE(framework::url_in_scope(scope, url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com", "brevano://localhost/",
                          " https://example.com", "smb://host/share"}) {
    EXPECT_FALSE(framework::url_in_scope(scope, url)) << url;
  }
}

// `*` matches any run, including an empty one and one containing slashes. The pattern must consume
// the whole text, so "aXXbYY" fails because it lacks the final "c".
TEST(OpenerScope, WildcardMatchesAnyRunIncludingSlashes) {
  EXPECT_TRUE(framework::wildcard_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(framework::wildcard_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(framework::wildcard_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(framework::wildcard_match("*", ""));
  EXPECT_FALSE(framework::wildcard_match("https://*", "http://x"));
}

}  // namespace
}  // namespace brevano
