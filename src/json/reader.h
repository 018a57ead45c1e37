// A pull reader of JSON text for records read straight from the text in one
// pass, with no document tree in between.
//
// The reader follows the JSON grammar strictly (whitespace is space, tab, line
// feed and carriage return only; no leading zeros or plus signs; no trailing
// commas) and describes every fault in fixed words followed by
// " at line {} column {}": the 1-based line and the 1-based column, counted in
// bytes, of the character at which reading stopped. Faults that the reader
// finds ahead of the cursor ("trailing characters", "expected value") point at
// the byte ahead; faults found in a value just read ("invalid type: ...",
// "unknown variant ...") point at the last byte of that value.
//
// Arrays and objects nest at most kMaxDepth levels; skipping a value is
// iterative and has no limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvo::json {

inline constexpr int kMaxDepth = 127;

// A JSON number as read: an unsigned or negative integer when it is written
// without fraction or exponent and fits 64 bits, else a double.
struct Number {
  enum Kind : std::uint8_t { Unsigned, Negative, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `1.5`": the words that name a number found
// where something else was expected.
std::string describe_number(const Number& n);

// Shortest round-trip text of a double in the layout of the description above:
// 1.0, 0.001, 1e21, -0.0.
std::string float_text(double d);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }

  // Skips whitespace; the next byte, or -1 at the end of the text.
  int peek_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }

  // A fault at the last byte read, or at the byte ahead.
  Error error(std::string_view description) const { return error_at(pos_, description); }
  Error peek_error(std::string_view description) const {
    return error_at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), description);
  }
  // "invalid type: {found}, expected {expected}": reads the scalar ahead to
  // describe it ("null", "boolean `true`", "string \"x\"", a number, "sequence",
  // "map"); anything that starts no value is "expected value".
  Error invalid_type(std::string_view expected);
  // "invalid value: {found}, expected {expected}" at the last byte read.
  Error invalid_value(std::string_view found, std::string_view expected) const;

  // The rest of a literal whose first letter was read ("ull" of null).
  Status parse_ident(std::string_view rest);
  // A string whose opening quote was read; escapes decoded into `out`.
  Status parse_string(std::string& out);
  // A number whose sign (when negative) was read.
  Result<Number> parse_number(bool negative);
  // Reads the number ahead, if it is one.
  Result<Number> read_number(std::string_view expected);

  Status expect_colon();

  // Opens the array or object whose bracket is ahead: one level deeper.
  Status enter() {
    if (++depth_ > kMaxDepth) return fail(peek_error("recursion limit exceeded"));
    ++pos_;
    return {};
  }
  void leave() { --depth_; }

  // The next member key of an open object, or false when its "}" is ahead
  // (not consumed). `first` tracks whether a comma is due.
  Result<bool> next_key(bool& first, std::string& key);
  // Whether a next element of an open array is ahead (false when its "]" is).
  Result<bool> next_element(bool& first);
  // Whether a next member of an open container closed by `close` is ahead,
  // with the comma before it consumed: false when the close is (not
  // consumed); a missing comma, a trailing comma or the end of the input fail.
  Result<bool> next_member(bool& first, char close, std::string_view eof_container,
                           std::string_view missing_comma);
  // Consume the closing "}" or "]" of a container whose members were read.
  Status end_object();
  Status end_array();

  // Skips one value of any kind and depth.
  Status skip_value();

  // Only whitespace may follow the value that was read.
  Status finish();

 private:
  Error error_at(std::size_t consumed, std::string_view description) const;
  Status parse_escape(std::string& out);
  Result<std::uint32_t> hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// The words of the JSON grammar's own faults.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kTrailingComma = "trailing comma";

}  // namespace zelvo::json
