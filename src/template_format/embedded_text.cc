/*
 * Walks script or style text with one shared cursor and stops at the first token that would change
 * if its lines were moved. The text is decoded to code points, then a fresh Scanner reads it from
 * the start; the helpers for strings, comments, regular expressions and templates begin at a
 * token's opening character and leave the cursor after what they read. JavaScript also needs state
 * that tells a division from a regular expression, since a wrong guess would pair later quotes
 * wrongly. Dedenting and the start-marker test work on bytes, without the scanner.
 */
#include "template_format/embedded_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/ascii.h"
#include "common/line_endings.h"
#include "common/utf8.h"

namespace zelvo::template_format {
namespace {

constexpr bool is_ascii_space(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
constexpr bool is_js_line_terminator(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}
constexpr bool is_css_line_terminator(char32_t c) { return c == '\n' || c == '\r'; }
constexpr bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_identifier_start(char32_t c) { return is_ascii_letter(c) || c == '_' || c == '$'; }
constexpr bool is_identifier_char(char32_t c) { return is_identifier_start(c) || is_ascii_digit(c); }
// Wide enough to take 0xFF, 1.5e3 or 1_000n as one token, so the dot inside a number is not
// mistaken for a member access.
constexpr bool is_number_char(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '_'; }
constexpr bool is_quote(char32_t c) { return c == '"' || c == '\''; }

// After one of these a "/" opens a regular expression.
constexpr bool is_regex_opening_punctuator(char32_t c) {
  // "/" is in the list because one that gets this far was read as a division, and its right
  // operand may itself be a regular expression.
  switch (c) {
    case '!': case '%': case '&': case '(': case '*': case ',': case '/': case ':':
    case ';': case '=': case '?': case '[': case '^': case '{': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// An operand follows these words, so the "/" in "return /a/" opens a regular expression, while
// after an ordinary name, as in "total / 2", it divides.
bool is_regex_opening_keyword(std::u32string_view word) {
  static constexpr std::array<std::u32string_view, 10> kKeywords = {
      U"in", U"new", U"case", U"else", U"void", U"throw", U"delete", U"return", U"typeof", U"instanceof"};
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// An empty line counts as blank, since all_of holds for an empty range.
bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_ascii_space(static_cast<unsigned char>(c)); });
}

std::u32string decode_all(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // The loop has no step of its own: decode moves i past the character it reads. Reserving the
  // byte count is enough, as a code point takes at least one byte.
  for (std::size_t i = 0; i < text.size();) out.push_back(utf8::decode(text, i));
  return out;
}

// Unsafe ends the whole scan, so the cursor's position means nothing after it. Safe lets the
// caller go on from p_.
enum class Scan : bool { Safe, Unsafe };

// One pass over the characters of a body; `p` only moves forward, and every
// loop advances it, so the scan is linear.
class Scanner {
 public:
  explicit Scanner(std::u32string_view s) : s_(s) {}

  bool css_unsafe() {
    while (p_ < s_.size()) {
      char32_t c = s_[p_];
      if (is_quote(c)) {
        if (string_literal(is_css_line_terminator) == Scan::Unsafe) return true;
      } else if (c == '\\') {
        // Outside a string, too, a backslash before a line break is reported; before another
        // character both are skipped, so an escaped quote opens no string.
        if (p_ + 1 < s_.size() && is_css_line_terminator(s_[p_ + 1])) return true;
        p_ += 2;
      } else if (c == '/' && at(p_ + 1) == '*') {
        if (block_comment(is_css_line_terminator) == Scan::Unsafe) return true;
      } else {
        ++p_;
      }
    }
    return false;
  }

  bool js_unsafe() { return js_code(/*in_substitution=*/false) == Scan::Unsafe; }

 private:
  // Reading past the end gives NUL, which matches none of the characters looked for, so callers
  // can look ahead without a bounds check.
  char32_t at(std::size_t i) const { return i < s_.size() ? s_[i] : U'\0'; }

  // A quoted string from its opening quote at p_; p_ ends after the closing
  // quote (or at the end of the text).
  template <class IsTerminator>
  Scan string_literal(IsTerminator is_terminator) {
    char32_t quote = s_[p_++];
    while (p_ < s_.size()) {
      char32_t c = s_[p_];
      if (c == '\\') {
        if (p_ + 1 < s_.size() && is_terminator(s_[p_ + 1])) return Scan::Unsafe;
        // Skips the escaped character, so \" does not close the string. With a backslash as the
        // last character this steps one past the end, which the assignment after the loop
        // corrects.
        p_ += 2;
      } else if (is_terminator(c)) {
        return Scan::Unsafe;
      } else {
        ++p_;
        if (c == quote) return Scan::Safe;
      }
    }
    p_ = s_.size();
    return Scan::Safe;
  }

  // A "/*" comment from p_; the last character of the text is never looked
  // at, as it cannot begin "*/".
  template <class IsTerminator>
  Scan block_comment(IsTerminator is_terminator) {
    std::size_t q = p_ + 2;
    for (; q + 1 < s_.size(); ++q) {
      if (is_terminator(s_[q])) return Scan::Unsafe;
      if (s_[q] == '*' && s_[q + 1] == '/') {
        p_ = q + 2;
        return Scan::Safe;
      }
    }
    p_ = s_.size();
    return Scan::Safe;
  }

  // A regular expression literal from its opening "/"; p_ ends after its flags,
  // or at the line terminator that cut it off (not consumed).
  void regex_literal() {
    ++p_;
    // A "/" inside brackets does not end the literal: in /[/]/ the second slash is read with
    // in_class set and the third one closes it.
    bool in_class = false;
    while (p_ < s_.size()) {
      char32_t c = s_[p_];
      // The break is left for js_code to read, which skips it in plain code and reports it as
      // unsafe inside a substitution.
      if (is_js_line_terminator(c)) return;
      if (c == '\\') {
        p_ += 2;
        continue;
      }
      ++p_;
      if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        while (p_ < s_.size() && is_ascii_letter(s_[p_])) ++p_;
        return;
      }
    }
    p_ = std::min(p_, s_.size());
  }

  // True when a quote or backquote follows on the rest of the current line.
  bool quote_later_on_line(std::size_t from) const {
    for (std::size_t q = from; q < s_.size() && !is_js_line_terminator(s_[q]); ++q) {
      if (is_quote(s_[q]) || s_[q] == '`') return true;
    }
    return false;
  }

  // A template literal from its opening backquote.
  Scan template_literal() {
    ++p_;
    while (p_ < s_.size()) {
      char32_t c = s_[p_];
      if (is_js_line_terminator(c)) return Scan::Unsafe;
      if (c == '\\') {
        if (p_ + 1 < s_.size() && is_js_line_terminator(s_[p_ + 1])) return Scan::Unsafe;
        p_ += 2;
      } else if (c == '`') {
        ++p_;
        return Scan::Safe;
      } else if (c == '$' && at(p_ + 1) == '{') {
        // Steps over "${" so that js_code starts inside the braces with its depth at 1; on Safe it
        // has already consumed the matching "}".
        p_ += 2;
        if (js_code(/*in_substitution=*/true) == Scan::Unsafe) return Scan::Unsafe;
      } else {
        ++p_;
      }
    }
    p_ = s_.size();
    return Scan::Safe;
  }

  // JavaScript code: the whole text, or a `${...}` substitution of a template
  // literal, which ends at its matching "}" and must stay on one line. A
  // substitution never holds a template literal (that is unsafe), so this
  // nests at most once.
  Scan js_code(bool in_substitution) {
    // Code and substitutions both begin where an operand is expected, so a leading "/" opens a
    // regular expression.
    bool regex_allowed = true;
    bool after_dot = false;
    std::size_t depth = 1;
    while (p_ < s_.size()) {
      char32_t c = s_[p_];
      // White space and comments leave both flags alone, so "return /a/" is still judged by the
      // word before the space.
      if (is_ascii_space(c) || c == 0x2028 || c == 0x2029) {
        if (in_substitution && is_js_line_terminator(c)) return Scan::Unsafe;
        ++p_;
        continue;
      }
      if (is_quote(c)) {
        if (string_literal(is_js_line_terminator) == Scan::Unsafe) return Scan::Unsafe;
        regex_allowed = after_dot = false;
        continue;
      }
      if (c == '`') {
        if (in_substitution) return Scan::Unsafe;
        if (template_literal() == Scan::Unsafe) return Scan::Unsafe;
        regex_allowed = after_dot = false;
        continue;
      }
      if (c == '/' && at(p_ + 1) == '/') {
        // A line comment would swallow the closing "}" up to the line's end, so the substitution
        // could not end on its line.
        if (in_substitution) return Scan::Unsafe;
        while (p_ < s_.size() && !is_js_line_terminator(s_[p_])) ++p_;
        continue;
      }
      if (c == '/' && at(p_ + 1) == '*') {
        if (block_comment(is_js_line_terminator) == Scan::Unsafe) return Scan::Unsafe;
        continue;
      }
      if (c == '/' && regex_allowed) {
        regex_literal();
        regex_allowed = after_dot = false;
        continue;
      }
      // Here "/" is taken for a division, but after ")" or "}" that may be wrong. It matters when
      // a quote follows on the line, as in "f() / 2; s = 'x'", because a regular expression could
      // have hidden that quote; without one, it falls through as a punctuator.
      if (c == '/' && quote_later_on_line(p_ + 1)) return Scan::Unsafe;
      if (is_identifier_start(c)) {
        std::size_t begin = p_;
        while (p_ < s_.size() && is_identifier_char(s_[p_])) ++p_;
        // After a dot a keyword is a property name: in "a.return / 2" the slash divides.
        regex_allowed = !after_dot && is_regex_opening_keyword(s_.substr(begin, p_ - begin));
        after_dot = false;
        continue;
      }
      if (is_ascii_digit(c)) {
        while (p_ < s_.size() && is_number_char(s_[p_])) ++p_;
        regex_allowed = after_dot = false;
        continue;
      }
      // A punctuator.
      if ((c == '+' || c == '-') && at(p_ + 1) == c) {
        p_ += 2;
        after_dot = false;
        continue;
      }
      regex_allowed = is_regex_opening_punctuator(c) || c == '+' || c == '-';
      if (c == '.') {
        after_dot = true;
      } else if (c == ')' || c == ']' || c == '}') {
        regex_allowed = false;
        // "#" is left out of the resets below so that a private name such as "this.#in" still
        // counts as following a dot.
        after_dot = false;
      } else if (c != '#') {
        after_dot = false;
      }
      ++p_;
      // Braces in strings, comments and regular expressions were consumed above, so the count sees
      // code braces alone. For "${ {a: 1}.a }" depth goes 1, 2, 1, 0, and the last "}" ends the
      // substitution.
      if (in_substitution) {
        if (c == '{') {
          ++depth;
          regex_allowed = true;
        } else if (c == '}' && --depth == 0) {
          return Scan::Safe;
        }
      }
    }
    // Running out of text is the normal end of a whole script, but inside a substitution it means
    // the closing "}" was not found.
    return in_substitution ? Scan::Unsafe : Scan::Safe;
  }

  std::u32string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

std::string dedent_embedded_source(std::string_view text) {
  std::string normalized = normalize_line_endings(text);
  // These are views into normalized, which must stay alive and unchanged until the output is
  // built. There is at least one entry, even for empty text.
  std::vector<std::string_view> lines;
  std::string_view rest = normalized;
  while (true) {
    std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::size_t first = 0;
  std::size_t last = lines.size();
  while (first < last && is_blank_line(lines[first])) ++first;
  while (last > first && is_blank_line(lines[last - 1])) --last;
  if (first == last) return {};

  std::size_t width = std::string_view::npos;
  for (std::size_t i = first; i < last; ++i) {
    std::string_view line = lines[i];
    if (is_blank_line(line)) continue;
    // A non-blank line holds some character other than space and tab, so this finds a position and
    // width is set by the end of the loop.
    std::size_t indent = line.find_first_not_of(" \t");
    width = std::min(width, indent);
  }
  std::string out;
  out.reserve(normalized.size());
  for (std::size_t i = first; i < last; ++i) {
    std::string_view line = lines[i];
    // Lines indented by 4 and 6 spaces give a width of 4 and come out indented by 0 and 2. A blank
    // line shorter than width is copied as it stands.
    if (line.size() >= width && utf8::is_boundary(line, width)) line.remove_prefix(width);
    if (i > first) out += '\n';
    out += line;
  }
  return out;
}

bool has_multiline_sensitive_token(std::string_view text, bool is_css) {
  std::u32string chars = decode_all(text);
  // The scanner views chars without owning it, and its cursor is not reset, so each call makes
  // both anew.
  Scanner scanner(chars);
  return is_css ? scanner.css_unsafe() : scanner.js_unsafe();
}

bool starts_with_position_sentinel(std::string_view text, bool is_css) {
  if (text.starts_with("\xEF\xBB\xBF")) return true;
  if (!is_css) return text.starts_with("#!");
  // The size and boundary tests come first so that the slice of 8 bytes, the length of "@charset",
  // exists and splits no character.
  return text.size() >= 8 && utf8::is_boundary(text, 8) && ascii::iequals(text.substr(0, 8), "@charset");
}

}  // namespace zelvo::template_format
