// Joining a prompt's template and the user's text into the prompt sent.
#pragma once

#include <string>
#include <string_view>

namespace brevano::llm {

// The template trimmed of white space at both ends; an empty template gives
// the input unchanged; every "{{input}}" (its five letters in any case) is
// replaced by the input, left to right, without searching the inserted text;
// a template without the placeholder is followed by two line feeds and the
// input. The input is never trimmed and no character of it is special.
std::string substitute_input_variable(std::string_view prompt_template, std::string_view input);

// Removes Unicode White_Space (blank, tab, LF, VT, FF, CR, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both
// ends of UTF-8 text. U+FEFF and U+200B are not white space and stay.
std::string_view trim_white_space(std::string_view text);

}  // namespace brevano::llm
