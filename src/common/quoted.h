// The quoted form of a value inside an error message: the text between double
// quotes, with a double quote, a backslash, a tab, a carriage return, a line
// feed and NUL written as \", \\, \t, \r, \n and \0, and every character that
// extends a grapheme or is not printable (controls, format characters,
// separators other than the space, surrogates, private-use and unassigned code
// points) as \u{...} with its code point in lowercase hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

void append_quoted(std::string& out, std::string_view text);

// True for the characters that quoted forms and debug texts write as \u{...}:
// ASCII controls and DEL, and beyond ASCII the controls, format characters,
// separators, surrogates, private-use and unassigned code points and the
// characters that extend a grapheme.
bool is_escaped_as_code_point(char32_t c);

inline std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace zelvo
