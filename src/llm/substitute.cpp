/*
 * Builds the prompt from a template and the user's text in two passes. First the template is
 * trimmed by walking whole UTF-8 characters forward from the start and backward from the end. Then
 * the trimmed template is scanned left to right for a placeholder whose letters may be in any
 * case. white_space_at recognises only the exact byte sequences of the listed white-space
 * characters, and previous_char_start steps back over continuation bytes so the trailing scan
 * always tests a whole character.
 */
#include "llm/substitute.h"

namespace brevano::llm {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character starting at `at`, or 0. Only the
// encodings of the characters above are recognised, so malformed bytes are
// never taken for white space.
size_t white_space_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  if (lead == 0xC2 && at + 1 < text.size()) {
    // The two-byte form covers U+0080..U+00BF; e.g. C2 A0 gives 0x80 | (0xA0 & 0x3F) = 0xA0, the
    // no-break space.
    return is_white_space(0x80 | (byte(at + 1) & 0x3F)) && (byte(at + 1) & 0xC0) == 0x80 ? 2 : 0;
  }
  // Leads E1..E3 cover U+1000..U+3FFF, where every listed white space above U+00FF lies.
  if ((lead == 0xE1 || lead == 0xE2 || lead == 0xE3) && at + 2 < text.size() && (byte(at + 1) & 0xC0) == 0x80 &&
      (byte(at + 2) & 0xC0) == 0x80) {
    const char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// Start of the UTF-8 character that ends just before `end`.
size_t previous_char_start(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

bool is_placeholder_at(std::string_view text, size_t at) {
  static constexpr std::string_view kPlaceholder = "{{input}}";
  if (text.size() - at < kPlaceholder.size()) return false;
  for (size_t i = 0; i < kPlaceholder.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPlaceholder[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t start = previous_char_start(text, end);
    // Stops when the character overlaps what the leading scan removed, or when the bytes from
    // start to end are not exactly one white-space character.
    if (start < begin || white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string substitute_input_variable(std::string_view prompt_template, std::string_view input) {
  const std::string_view trimmed = trim_white_space(prompt_template);
  if (trimmed.empty()) return std::string(input);

  std::string out;
  bool found = false;
  size_t copied = 0;
  for (size_t at = 0; at < trimmed.size();) {
    if (trimmed[at] == '{' && is_placeholder_at(trimmed, at)) {
      out.append(trimmed.substr(copied, at - copied));
      out.append(input);
      // Skips the nine bytes of the placeholder, so inserted input is never scanned again.
      at += 9;
      copied = at;
      found = true;
    } else {
      ++at;
    }
  }
  if (!found) {
    out.assign(trimmed);
    out += "\n\n";
    out.append(input);
    return out;
  }
  out.append(trimmed.substr(copied));
  return out;
}

}  // namespace brevano::llm
