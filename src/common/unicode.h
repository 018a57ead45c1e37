// Unicode services backed by ICU: NFKC normalisation, identifier properties and
// character names. Pure functions; ICU's data is loaded lazily by ICU itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::unicode {

// NFKC normal form of valid UTF-8 text. Text that is already ASCII is returned
// unchanged without calling ICU.
std::string nfkc(std::string_view text);

bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);

// The Unicode property White_Space (space, tab, line breaks, NBSP, U+3000, ...).
bool is_white_space(char32_t c);

// `text` without the White_Space characters at both ends (valid UTF-8 in, a
// view of it out).
std::string_view trim_white_space(std::string_view text);

// The Unicode property Grapheme_Extend (combining marks, variation selectors, ...).
bool is_grapheme_extend(char32_t c);

// The Unicode general category of a code point, by its two-letter abbreviation.
enum class GeneralCategory : unsigned char {
  Lu, Ll, Lt, Lm, Lo,      // letters
  Mn, Mc, Me,              // marks
  Nd, Nl, No,              // numbers
  Pc, Pd, Ps, Pe, Pi, Pf, Po,  // punctuation
  Sm, Sc, Sk, So,          // symbols
  Zs, Zl, Zp,              // separators
  Cc, Cf, Cs, Co, Cn,      // other (Cn: unassigned)
};
GeneralCategory general_category(char32_t c);

// Code point of a Unicode character name as used by "\N{...}" escapes (names and
// name aliases, case-insensitive as ICU's loose matching allows), or nothing.
std::optional<char32_t> char_from_name(std::string_view name);

}  // namespace zelvo::unicode
