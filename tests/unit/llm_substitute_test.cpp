// Joining a prompt template and the user's text.
#include <gtest/gtest.h>

#include "llm/substitute.h"

namespace brevano::llm {
namespace {

// One row of the table: a label shown through SCOPED_TRACE when a check fails, the two arguments
// passed to substitute_input_variable, and the exact string it must return.
struct SubstituteCase {
  const char* name;
  std::string prompt_template;
  std::string input;
  std::string expected;
};

// As the rows show, a blank template returns the input untouched. A template without an exact,
// case-insensitive {{input}} is trimmed and followed by two line feeds and the input. Each
// placeholder is replaced in a single pass, so text inserted from the input is never searched
// again and its dollars and braces stay literal.
TEST(LlmSubstitute, Table) {
  const std::vector<SubstituteCase> cases = {
      {"EmptyTemplateGivesInputUntrimmed", "", "  x \n", "  x \n"},
      {"WhiteSpaceTemplateGivesInput", " \t\r\n\f\v", " x", " x"},
      {"UnicodeWhiteSpaceTemplateGivesInput", "\u00A0\u2003\u3000\u1680\u205F\u2028\u0085", "x", "x"},
      {"NoPlaceholderAppendsAfterTwoLineFeeds", "Translate", "Hallo", "Translate\n\nHallo"},
      {"TemplateIsTrimmedWithoutPlaceholder", "\u3000 Translate\u00A0\n", "x", "Translate\n\nx"},
      {"TemplateIsTrimmedWithPlaceholder", "\u2003Fix: {{input}}\u202F \n", "y", "Fix: y"},
      {"ByteOrderMarkIsNotWhiteSpace", "\uFEFFW\uFEFF", "x", "\uFEFFW\uFEFF\n\nx"},
      {"ZeroWidthSpaceIsNotWhiteSpace", "\u200BW", "x", "\u200BW\n\nx"},
      {"EveryCaseOfThePlaceholder", "A {{input}} B {{INPUT}} C {{InPuT}}", "x", "A x B x C x"},
      {"EmptyInputKeepsTheBlankBefore", "Word {{input}}", "", "Word "},
      {"InsertedInputIsNotSearchedAgain", "<{{input}}>", "{{input}}", "<{{input}}>"},
      {"DollarsAndBracesAreLiteral", "{{input}}|{{input}}", "$1 $$ ${x} $& \\0", "$1 $$ ${x} $& \\0|$1 $$ ${x} $& \\0"},
      {"BlanksInsideBracesAreNoPlaceholder", "Use {{ input }}", "x", "Use {{ input }}\n\nx"},
      {"OtherWordIsNoPlaceholder", "Use {{inputs}} {input} {{in put}}", "x", "Use {{inputs}} {input} {{in put}}\n\nx"},
      {"OverlappingBracesFindTheFirstWholePlaceholder", "{{{input}}}", "x", "{x}"},
      {"PlaceholderAtBothEnds", "{{input}}{{input}}", "ab", "abab"},
      {"MultiByteTextAroundThePlaceholder", "Über {{input}} — ok 🙂", "größe", "Über größe — ok 🙂"},
  };
  for (const auto& c : cases) {
    // Tags each failing expectation with the row's name, so a failure shows which row it came
    // from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(substitute_input_variable(c.prompt_template, c.input), c.expected);
  }
}

// Trimming works on whole UTF-8 sequences, so a stray or truncated byte is kept as text.
TEST(LlmSubstitute, TrimLeavesMalformedBytesAlone) {
  // A lone continuation byte or a cut sequence is never taken for white space.
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_white_space("\xE3\x80"), "\xE3\x80");
  EXPECT_EQ(trim_white_space("a\xC2"), "a\xC2");
  // Two complete multi-byte sequences that the trim counts as white space, so nothing remains.
  EXPECT_EQ(trim_white_space("\xC2\xA0\xC2\xA0"), "");
}

}  // namespace
}  // namespace brevano::llm
