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

// Code point of a Unicode character name as used by "\N{...}" escapes (names and
// name aliases, case-insensitive as ICU's loose matching allows), or nothing.
std::optional<char32_t> char_from_name(std::string_view name);

}  // namespace zelvo::unicode
