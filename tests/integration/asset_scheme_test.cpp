// The asset scheme as WebKit sees it: each page arrives with its policy
// header, and WebKit enforces it (the page's own inline script runs, nothing
// else inline or evaluated does).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_harness.h"
#include "framework/assets.h"

namespace brevano::integration {
namespace {

using testing::Contains;

// Tries what the policy forbids: eval, and an inline script added at run time.
// Returns {evalBlocked, inlineRan, violations: [effective directives]}.
constexpr const char* kPolicyProbe = R"JS(
  const violations = [];
  const onViolation = (e) => violations.push(e.effectiveDirective);
  document.addEventListener("securitypolicyviolation", onViolation);
  let evalBlocked = false;
  try { eval("1"); } catch (e) { evalBlocked = e instanceof EvalError; }
  window.__inlineRan = false;
  const script = document.createElement("script");
  script.textContent = "window.__inlineRan = true;";
  document.head.appendChild(script);
  // A blocked script is reported by an event after the fact.
  for (let i = 0; i < 25 && !window.__inlineRan && !violations.includes("script-src-elem"); i++) {
    await new Promise((r) => setTimeout(r, 20));
  }
  document.removeEventListener("securitypolicyviolation", onViolation);
  script.remove();
  return { evalBlocked, inlineRan: window.__inlineRan, violations };
)JS";

class AssetSchemeTest : public AppTest {};

// Without a policy the probe must see eval and inline scripts work, or its
// findings on our pages would prove nothing.
TEST_F(AssetSchemeTest, PolicyProbeSeesAPageWithoutPolicyAsUnrestricted) {
  auto view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app().windows()->web_context(), nullptr)));
  webkit_web_view_load_html(view.get(), "<!doctype html><title>plain</title>", "http://example.test/");
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view.get()); }));
  auto probe = run_js(view.get(), kPolicyProbe);
  EXPECT_EQ(probe, (json{{"evalBlocked", false}, {"inlineRan", true}, {"violations", json::array()}}));
}

TEST_F(AssetSchemeTest, PagesCarryTheirPolicyAndWebKitEnforcesIt) {
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"main", "index.html"}, {"prompt", "prompt.html"}, {"minimal-indicator", "minimal-indicator.html"}};
  for (const auto& [label, page] : pages) {
    SCOPED_TRACE(label);
    auto* page_view = view(label);
    ASSERT_EQ(webkit_web_view_get_uri(page_view), "brevano://localhost/" + page);

    // Allowed: the page's inline theme script (by its hash) and its bundled module ('self').
    EXPECT_EQ(run_js(page_view, R"(const c = document.documentElement.classList;
                                   return c.contains("light") !== c.contains("dark");)"),
              true)
        << "the inline theme script did not run";
    EXPECT_EQ(run_js(page_view, "return document.getElementById('root').childElementCount > 0;"), true)
        << "the page's module script did not render";

    auto probe = run_js(page_view, kPolicyProbe);
    EXPECT_EQ(probe.at("evalBlocked"), true);
    EXPECT_EQ(probe.at("inlineRan"), false);
    EXPECT_THAT(probe.at("violations").get<std::vector<std::string>>(), Contains("script-src-elem"));

    // The header WebKit received is the one the asset table serves for the page.
    auto served = framework::serve_asset(framework::embedded_assets(), "/" + page,
                                         app().config().content_security_policy);
    ASSERT_TRUE(served && served->content_security_policy);
    auto header = run_js(page_view, R"(const response = await fetch(location.href);
                                      return response.headers.get("content-security-policy");)");
    EXPECT_EQ(header, *served->content_security_policy);
  }
}

}  // namespace
}  // namespace brevano::integration
