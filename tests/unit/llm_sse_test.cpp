// Splitting an answer body into lines as bytes, and lossy UTF-8 decoding.
#include <gtest/gtest.h>

#include <random>

#include "llm/sse.h"

namespace brevano::llm {
namespace {

// Feeds `body` in the given piece sizes; returns the lines (and the rest).
std::vector<std::string> split(std::string_view body, const std::vector<size_t>& pieces, std::string* rest) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t piece : pieces) {
    splitter.push(body.substr(at, piece));
    at += piece;
    while (auto line = splitter.next_line()) lines.push_back(*line);
  }
  *rest = splitter.take_rest();
  return lines;
}

TEST(LlmLines, SameLinesWhateverTheFraming) {
  // CRLF, blank lines, a comment, a character whose bytes straddle any cut,
  // and a last line without LF.
  const std::string body =
      ": OPENROUTER PROCESSING\n\ndata: {\"a\":\"caf\xC3\xA9 \xF0\x9F\x99\x82\"}\r\n"
      "event: x\n\n\ndata: \xE2\x89\x88\ndata: [DONE]";
  const std::vector<std::string> expected_lines = {
      ": OPENROUTER PROCESSING", "", "data: {\"a\":\"caf\xC3\xA9 \xF0\x9F\x99\x82\"}\r", "event: x", "", "",
      "data: \xE2\x89\x88"};
  const std::string expected_rest = "data: [DONE]";

  std::vector<std::vector<size_t>> framings;
  framings.push_back({body.size()});
  framings.push_back(std::vector<size_t>(body.size(), 1));  // byte by byte
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> pieces;
    for (size_t left = body.size(); left > 0;) {
      const size_t piece = std::min<size_t>(left, 1 + random() % 9);
      pieces.push_back(piece);
      left -= piece;
    }
    framings.push_back(pieces);
  }
  for (size_t i = 0; i < framings.size(); ++i) {
    SCOPED_TRACE("framing " + std::to_string(i));
    std::string rest;
    EXPECT_EQ(split(body, framings[i], &rest), expected_lines);
    EXPECT_EQ(rest, expected_rest);
  }
}

TEST(LlmLines, PendingSizeCountsOnlyTheUnfinishedLine) {
  LineSplitter splitter;
  splitter.push("abc\nde");
  EXPECT_EQ(splitter.next_line(), "abc");
  EXPECT_EQ(splitter.next_line(), std::nullopt);
  EXPECT_EQ(splitter.pending_size(), 2u);
  splitter.push(std::string(1000, 'x'));
  EXPECT_EQ(splitter.next_line(), std::nullopt);
  EXPECT_EQ(splitter.pending_size(), 1002u);
  splitter.push("\n");
  EXPECT_EQ(splitter.next_line()->size(), 1002u);
  EXPECT_EQ(splitter.pending_size(), 0u);
}

TEST(LlmLines, LossyDecodingReplacesEachMaximalBadSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82"},
      {"a\xC3", "a" + r},                   // cut at the end
      {"\xE2\x89x", r + "x"},               // cut prefix counts once
      {"\xF0\x9F\x99", r},                  // three of four bytes
      {"\x80\x80", r + r},                  // lone continuation bytes
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xFF", r},
      {"x\xE2\x82\xACy", "x\xE2\x82\xACy"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_utf8_lossy(bytes), text);
  }
}

}  // namespace
}  // namespace brevano::llm
