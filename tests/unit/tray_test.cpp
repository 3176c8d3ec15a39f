// The tray menu's layout and the prompt entries pages send for it.
#include <gtest/gtest.h>

#include "i18n.h"
#include "test_support.h"
#include "tray.h"

namespace brevano {
namespace {

using nlohmann::json;

// Reduces a menu to its top-level labels, showing separators as "---" so layouts compare as plain
// lists.
std::vector<std::string> top_labels(const std::vector<TrayMenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu) out.push_back(entry.kind == TrayMenuEntry::Kind::Separator ? "---" : entry.label);
  return out;
}

TEST(TrayMenu, LayoutWithAndWithoutAnUpdate) {
  // Labels are translated, so the language is fixed before comparing text.
  set_language_from_str("en");
  std::vector<PromptMenuItem> prompts = {{"a", "Fix_grammar", true, false}, {"b", "Shorten", false, true}};
  auto with_update = build_tray_menu(prompts, std::string("2.1.0"));
  EXPECT_EQ(top_labels(with_update), (std::vector<std::string>{"🎁 Update to v2.1.0", "---", "Show Configuration", "---",
                                                              "Prompts", "Contact Support", "Quit"}));
  EXPECT_EQ(with_update[0].id, "install_update");
  // Index 4 is the Prompts submenu when an update entry and its separator come first.
  const auto& submenu = with_update[4];
  ASSERT_EQ(submenu.children.size(), 2u);
  // Child ids are "prompt_" followed by the prompt's id, and labels are the names unchanged.
  EXPECT_EQ(submenu.children[0].id, "prompt_a");
  EXPECT_EQ(submenu.children[0].label, "Fix_grammar");
  EXPECT_EQ(submenu.children[1].id, "prompt_b");

  // With no update, the update entry and its separator are both gone, so Prompts moves to index 2.
  auto without = build_tray_menu({}, std::nullopt);
  EXPECT_EQ(top_labels(without),
            (std::vector<std::string>{"Show Configuration", "---", "Prompts", "Contact Support", "Quit"}));
  ASSERT_EQ(without[2].children.size(), 1u);
  // An empty prompt list still gets one child: a disabled "no_prompts" placeholder.
  EXPECT_EQ(without[2].children[0].id, "no_prompts");
  EXPECT_FALSE(without[2].children[0].enabled);

  set_language_from_str("de");
  EXPECT_EQ(build_tray_menu({}, std::string("3.0.0"))[0].label, "🎁 Auf v3.0.0 aktualisieren");
  // Restores English, because the language setting outlives this test.
  set_language_from_str("en");
}

TEST(TrayMenu, PromptEntriesAsPagesSendThem) {
  struct Case {
    const char* name;
    json value;
    const char* error;  // nullptr: accepted
    bool use_selected_text;
    bool minimal_mode;
  };
  // Defaults shown by the cases: a missing use_selected_text reads as true and a missing
  // minimal_mode as false. A null flag is refused rather than defaulted, extra keys are ignored,
  // and an array is read by position with 2 to 4 elements.
  for (const auto& c : std::vector<Case>{
           {"OnlyIdAndName", {{"id", "p"}, {"name", "N"}}, nullptr, true, false},
           {"BothFlags", {{"id", "p"}, {"name", "N"}, {"use_selected_text", false}, {"minimal_mode", true}}, nullptr,
            false, true},
           {"ExtraKeysIgnored", {{"id", "p"}, {"name", "N"}, {"order", 3}}, nullptr, true, false},
           {"Positional", json::array({"p", "N", false}), nullptr, false, false},
           {"MissingName", {{"id", "p"}}, "missing field `name`", true, false},
           {"NullFlag", {{"id", "p"}, {"name", "N"}, {"minimal_mode", nullptr}},
            "invalid type: null, expected a boolean for field `minimal_mode`", true, false},
           {"FlagAsNumber", {{"id", "p"}, {"name", "N"}, {"use_selected_text", 1}},
            "invalid type: integer `1`, expected a boolean for field `use_selected_text`", true, false},
           {"ShortArray", json::array({"p"}), "invalid length 1, expected struct PromptMenuItem with 2 to 4 elements",
            true, false},
       }) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      try {
        prompt_menu_item_from_json(c.value);
        ADD_FAILURE() << "accepted";
      } catch (const std::exception& e) {
        // The exact error text is compared, since the same text reaches pages in command errors.
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    auto item = prompt_menu_item_from_json(c.value);
    EXPECT_EQ(item.id, "p");
    EXPECT_EQ(item.use_selected_text, c.use_selected_text);
    EXPECT_EQ(item.minimal_mode, c.minimal_mode);
  }
}

TEST(TrayMenu, OneBadItemRefusesTheWholeCommand) {
  auto app = test::make_app();
  install_tray_commands(*app);
  test::PendingCall pending("update_tray_prompts",
                            json{{"prompts", json::array({json{{"id", "a"}, {"name", "A"}}, json{{"id", "b"}}})}});
  framework::handle_page_call(*app, pending.call);
  // One item lacking a name refuses the whole command. The error names the `prompts` argument
  // rather than an index.
  EXPECT_EQ(pending.wait().text,
            "invalid args `prompts` for command `update_tray_prompts`: missing field `name`");
}

TEST(TrayMenu, RebuildWithoutATrayKeepsTheList) {
  auto app = test::make_app();
  // With no tray, the rebuild reports false, but the list is still stored in the app state below.
  EXPECT_FALSE(update_tray_prompts(*app, {{"x", "X", true, false}}));
  auto& list = app->state().get<PromptMenuList>();
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].id, "x");
}

}  // namespace
}  // namespace brevano
