// Unicode services backed by ICU: NFKC normalisation, identifier properties and
// character names. Pure functions; ICU's data is loaded lazily by ICU itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::unicode {

// NFKC normal form of valid UTF-8 text. Text that is already ASCII is returned
// unchanged without calling ICU. On failure (invalid UTF-8, ICU unavailable or
// out of memory) the text comes back unchanged; callers that must not go on
// with an unnormalised text use try_nfkc.
std::string nfkc(std::string_view text);

// NFKC normal form, or nothing when the text is not valid UTF-8 or ICU fails.
std::optional<std::string> try_nfkc(std::string_view text);

// True when the code point was assigned in Unicode `major`.`minor` or an
// earlier version (ICU's character age); false for unassigned code points.
bool assigned_by(char32_t c, int major, int minor);

bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);

// The Unicode properties ID_Start and ID_Continue (identifier characters of
// languages that do not normalise names, such as JavaScript).
bool is_id_start(char32_t c);
bool is_id_continue(char32_t c);

// The Unicode property White_Space.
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
