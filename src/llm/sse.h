// Splitting a response body into lines, as bytes.
//
// Lines are cut at LF (byte 10) before anything is decoded: LF never occurs
// inside a multi-byte UTF-8 sequence, so a character whose bytes arrive in two
// network reads is decoded whole once its line is complete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevano::llm {

class LineSplitter {
 public:
  void push(std::string_view bytes);
  // The next complete line without its LF (a CR before it is kept), or none
  // when the buffer holds no more LF.
  std::optional<std::string> next_line();
  // Bytes after the last LF: the start of a line still to come.
  size_t pending_size() const { return buffer_.size() - start_; }
  // Takes the pending bytes, for a last line that the body ended without LF.
  std::string take_rest();

 private:
  std::string buffer_;
  size_t start_ = 0;  // first byte not yet handed out
  size_t scan_ = 0;   // bytes before this offset hold no LF (no rescanning of a long line)
};

// UTF-8 decoding where each maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace brevano::llm
