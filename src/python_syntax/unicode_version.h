// The character database that decides which characters may form a name: that
// of the interpreter that will compile the text. A character assigned after
// that version is no identifier character there, so a name holding one is a
// syntax error for that interpreter even where a newer one accepts it.
#pragma once

#include <cstdint>

namespace zelvo::python {

struct UnicodeVersion {
  int major = 14;
  int minor = 0;

  friend constexpr bool operator==(UnicodeVersion, UnicodeVersion) = default;
};

// Python 3.11's database; the default of every parse.
inline constexpr UnicodeVersion kNewestUnicode{14, 0};

// The database that Python `major`.`minor` carries in `unicodedata`
// (PyPy carries that of the language version it implements).
constexpr UnicodeVersion unicode_of_python(int major, int minor) {
  if (major < 3 || (major == 3 && minor <= 8)) return {12, 1};
  if (major == 3 && minor <= 10) return {13, 0};
  if (major == 3 && minor == 11) return {14, 0};
  if (major == 3 && minor == 12) return {15, 0};
  return {15, 1};
}

}  // namespace zelvo::python
