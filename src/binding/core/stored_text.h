// The characters of a str as an interpreter stores them, read without Python:
// their code points, their order by UTF-16 code units, and their JSON form.
//
// The binding layer points a `StoredText` at a str's storage (UTF-8 bytes on
// PyPy, fixed-width code units on CPython); what is done with the characters
// from there on is plain C++, compiled once for both interpreters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvo::binding {

// UTF-8 bytes, or fixed-width code units of 1, 2 or 4 bytes. `surrogates` marks
// text that may hold lone surrogates (which need code-unit handling); such text
// is always given as code units.
struct StoredText {
  enum Kind : std::uint8_t { Utf8, Ucs1, Ucs2, Ucs4 } kind = Utf8;
  const void* data = nullptr;
  std::size_t length = 0;  // bytes for Utf8, code units otherwise
  bool ascii = false;
  bool surrogates = false;
};

// Iterates the code points of a StoredText (surrogates come out as their own
// value; UTF-8 is decoded in its generalised form).
class CodePoints {
 public:
  explicit CodePoints(const StoredText& t) : t_(&t) {}
  bool done() const { return i_ >= t_->length; }
  char32_t next();

 private:
  const StoredText* t_;
  std::size_t i_ = 0;
};

// True when `a` sorts before `b` by UTF-16 code units (a supplementary
// character as its surrogate pair).
bool less_utf16(const StoredText& a, const StoredText& b);

// Appends the JSON string of `t`, quotes included, escaped as the JSON
// library escapes: a surrogate pair of code units is one character, a lone
// surrogate a \u escape.
void append_json_string(std::string& out, const StoredText& t);

}  // namespace zelvo::binding
