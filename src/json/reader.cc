/*
 * Reads JSON on demand: the caller asks for a key, an element, a number or a skip, and each call
 * moves one shared position through the text. For an object whose opening brace is consumed, the
 * order is next_key, expect_colon, then the value, repeated until next_key returns false, and then
 * end_object; arrays use next_element and end_array the same way. The `first` flag belongs to the
 * caller, one per container, and starts true. Failures come back as errors whose message ends in a
 * line and column.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/quoted.h"
#include "common/utf8.h"

namespace zelvo::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is not a hex digit, which hex4 turns into an error.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes the shortest digits that read back as the same double and lays them out by size. The
// result keeps a `.0` or an exponent, so it cannot be mistaken for an integer: 16 gives "16.0".
std::string float_text(double d) {
  // Negative zero compares equal to 0, so only signbit can find its sign.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Ample room: the longest shortest-form double in scientific notation has 24 characters.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  // Drops the point, so "1.23456e+02" leaves the digits "123456".
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so a plus has to be stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;        // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;       // |d| = digits * 10^k
  if (k >= 0 && kk <= 16) {
    // A whole number below 10^16. For 1500 the digits are "15", kk is 4 and k is 2: two zeros and
    // ".0" give "1500.0".
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 123.456 has kk = 3, so three digits go before it.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions down to 1e-5. For 0.00015 kk is -3, so three zeros follow the point before
    // "15".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Everything else gets an exponent with no plus sign or padding: 1e16 gives "1e16" and 1.5e-7
    // gives "1.5e-7".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Negative: return "integer `" + std::to_string(n.i) + "`";
    case Number::Float: break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

Error Reader::error_at(std::size_t consumed, std::string_view description) const {
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string message(description);
  message += " at line ";
  message += std::to_string(line);
  message += " column ";
  message += std::to_string(consumed - line_start);
  // The range marks the last consumed byte, or offset 0 when nothing has been consumed.
  const auto at = static_cast<std::uint32_t>(consumed > 0 ? consumed - 1 : 0);
  return Error::value(std::move(message)).at({at, at});
}

Error Reader::invalid_value(std::string_view found, std::string_view expected) const {
  std::string d = "invalid value: ";
  d += found;
  d += ", expected ";
  d += expected;
  return error(d);
}

// Describes the value at the current position, which must be past any whitespace. Scalars are read
// in full to quote them, so a malformed one reports its own syntax error instead of a type
// mismatch. Arrays and objects are only named, and their bracket is not consumed.
Error Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n': {
      eat();
      if (auto st = parse_ident("ull"); !st.ok()) return std::move(st).error();
      found = "null";
      break;
    }
    case 't': {
      eat();
      if (auto st = parse_ident("rue"); !st.ok()) return std::move(st).error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      eat();
      if (auto st = parse_ident("alse"); !st.ok()) return std::move(st).error();
      found = "boolean `false`";
      break;
    }
    case '-': {
      eat();
      auto n = parse_number(true);
      if (!n.ok()) return std::move(n).error();
      found = describe_number(*n);
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (auto st = parse_string(s); !st.ok()) return std::move(st).error();
      found = "string ";
      append_quoted(found, s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      // The digit is not eaten first, because parse_number(false) reads it itself.
      if (is_digit(peek())) {
        auto n = parse_number(false);
        if (!n.ok()) return std::move(n).error();
        found = describe_number(*n);
        break;
      }
      return peek_error(kExpectedValue);
  }
  std::string d = "invalid type: ";
  d += found;
  d += ", expected ";
  d += expected;
  return error(d);
}

// Matches the rest of a literal whose first letter the caller has consumed. Text that ends early
// and a wrong letter give different errors: `tr` against `trx`. The wrong letter is consumed
// before the error is made.
Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail(error(kEofValue));
    const char c = text_[pos_++];
    if (c != expected) return fail(error("expected ident"));
  }
  return {};
}

Result<std::uint32_t> Reader::hex4() {
  if (text_.size() - pos_ < 4) {
    // Too few characters remain for four digits, so the position moves to the end before the error
    // is made.
    pos_ = text_.size();
    return fail(error(kEofString));
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (v < 0) return fail(error("invalid escape"));
    // Each digit shifts the earlier ones up by four bits: `00e9` gives 14 * 16 + 9 = 233.
    n = n * 16 + static_cast<std::uint32_t>(v);
  }
  return n;
}

Status Reader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail(error(kEofString));
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return fail(error("invalid escape"));
  }
  ZELVO_TRY(std::uint32_t n, hex4());
  // The second half of a surrogate pair cannot come first.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  if (n >= 0xD800 && n <= 0xDBFF) {
    if (pos_ >= text_.size()) return fail(error(kEofString));
    if (text_[pos_] != '\\') {
      // Steps over the offending character before the error is made, as the other branches of this
      // function do.
      ++pos_;
      return fail(error("unexpected end of hex escape"));
    }
    ++pos_;
    if (pos_ >= text_.size()) return fail(error(kEofString));
    if (text_[pos_] != 'u') {
      ++pos_;
      return fail(error("unexpected end of hex escape"));
    }
    ++pos_;
    ZELVO_TRY(std::uint32_t n2, hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
  }
  utf8::append(out, static_cast<char32_t>(n));
  return {};
}

// Starts just after the opening quote and consumes the closing one. It appends to `out` without
// clearing it, so callers that reuse a string clear it first. Plain stretches are copied whole,
// from `run` up to the next quote, backslash or control character.
Status Reader::parse_string(std::string& out) {
  std::size_t run = pos_;
  for (;;) {
    while (pos_ < text_.size()) {
      const unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) return fail(error(kEofString));
    const char c = text_[pos_];
    out.append(text_.substr(run, pos_ - run));
    if (c == '"') {
      ++pos_;
      // Bytes from 0x80 up pass the scan unchecked; one test of the finished string covers them.
      if (!utf8::is_valid(out)) return fail(error("invalid unicode code point"));
      return {};
    }
    ++pos_;
    if (c != '\\') return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    ZELVO_TRY_VOID(parse_escape(out));
    // The next stretch begins after the escape, so its source text is not copied as well.
    run = pos_;
  }
}

// With `negative` the minus is already consumed; otherwise the first digit is still unread. Plain
// integers that fit become Unsigned or Negative, and everything else becomes Float. On success the
// position is at the first character after the number.
Result<Number> Reader::parse_number(bool negative) {
  // Goes back to the minus so that the text given to strtod carries the sign.
  const std::size_t start = negative ? pos_ - 1 : pos_;
  if (pos_ >= text_.size()) return fail(error(kEofValue));
  const int first = static_cast<unsigned char>(text_[pos_++]);
  if (!is_digit(first)) return fail(error("invalid number"));
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone: `0` and `0.5` pass, `01` does not.
    if (is_digit(peek())) return fail(peek_error("invalid number"));
  } else {
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, since the product could wrap. After 1844674407370955161 a final
      // 5 still fits, giving exactly UINT64_MAX, and a 6 does not. From then on digits are only
      // skipped over.
      if (significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++pos_;
    }
  }
  // An integer too large for 64 bits is kept as a float, not refused.
  bool is_float = overflow;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(peek())) return fail(peek() < 0 ? peek_error(kEofValue) : peek_error("invalid number"));
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= text_.size()) return fail(error(kEofValue));
    if (!is_digit(peek())) {
      ++pos_;
      return fail(error("invalid number"));
    }
    while (is_digit(peek())) ++pos_;
  }
  Number n;
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Unsigned;
      n.u = significand;
      return n;
    }
    // Two integers fall through to Float: `-0`, which keeps its sign only as a double, and values
    // below -2^63.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Negative;
      // 2^63 does not fit in int64_t, so the smallest value cannot be made by negation.
      n.i = significand == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(significand);
      return n;
    }
  }
  // strtod needs a terminated string, which a view into the text does not provide.
  std::string lexeme(text_.substr(start, pos_ - start));
  n.kind = Number::Float;
  n.f = std::strtod(lexeme.c_str(), nullptr);
  // Only overflow is refused, as for `1e400`; a number too small for a double becomes zero or the
  // nearest tiny value.
  if (std::isinf(n.f)) return fail(error("number out of range"));
  return n;
}

// A value of another type is described by invalid_type, which may consume it.
Result<Number> Reader::read_number(std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(kEofValue));
  if (c == '-') {
    eat();
    return parse_number(true);
  }
  if (is_digit(c)) return parse_number(false);
  return fail(invalid_type(expected));
}

Status Reader::expect_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  return fail(peek_error(c < 0 ? kEofObject : std::string_view("expected `:`")));
}

// Moves to the start of the next member and returns true, or returns false at the closing bracket,
// which it leaves for end_object or end_array. A comma is required before every member but the
// first, and `first` is cleared on the way.
Result<bool> Reader::next_member(bool& first, char close, std::string_view eof_container,
                                 std::string_view missing_comma) {
  int c = peek_ws();
  if (c == close) return false;
  if (c < 0) return fail(peek_error(eof_container));
  if (first) {
    first = false;
  } else if (c == ',') {
    eat();
    c = peek_ws();
  } else {
    return fail(peek_error(missing_comma));
  }
  // Reached with a closing bracket only after a comma, as in `[1,]`; an empty container has
  // already returned false above.
  if (c == close) return fail(peek_error(kTrailingComma));
  if (c < 0) return fail(peek_error(kEofValue));
  return true;
}

Result<bool> Reader::next_key(bool& first, std::string& key) {
  ZELVO_TRY(const bool more, next_member(first, '}', kEofObject, "expected `,` or `}`"));
  if (!more) return false;
  if (peek_ws() != '"') return fail(peek_error("key must be a string"));
  eat();
  // parse_string appends, so the previous key has to go first.
  key.clear();
  ZELVO_TRY_VOID(parse_string(key));
  return true;
}

Result<bool> Reader::next_element(bool& first) {
  return next_member(first, ']', kEofList, "expected `,` or `]`");
}

// Consumes the brace that next_key left in place. A comma here means that members remain or that
// the last one has a comma after it.
Status Reader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(peek_error(kTrailingComma));
  return fail(peek_error(c < 0 ? kEofObject : kTrailingCharacters));
}

Status Reader::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    // Looks past the comma to choose the message: `]` next makes it a trailing comma, anything
    // else is surplus content.
    return fail(peek_error(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return fail(peek_error(c < 0 ? kEofList : kTrailingCharacters));
}

// Checks and passes over one value of any type. Open containers are kept on a heap vector instead
// of the call stack, so deep nesting costs memory, not recursion. For `{"a":[1]}` the stack grows
// to object, array; after the 1 each closing bracket removes one entry, and the empty stack ends
// the skip.
Status Reader::skip_value() {
  // The open containers, innermost last: true for an object.
  std::vector<bool> open;
  std::string scratch;
  for (;;) {
    // One value.
    int c = peek_ws();
    if (c < 0) return fail(peek_error(kEofValue));
    // Set only for a container with something in it; an empty one is a finished value like any
    // scalar.
    bool opened = false;
    switch (c) {
      case 'n': eat(); ZELVO_TRY_VOID(parse_ident("ull")); break;
      case 't': eat(); ZELVO_TRY_VOID(parse_ident("rue")); break;
      case 'f': eat(); ZELVO_TRY_VOID(parse_ident("alse")); break;
      case '"':
        eat();
        scratch.clear();
        // Skipped strings are decoded in full, so bad escapes and invalid UTF-8 are still refused.
        ZELVO_TRY_VOID(parse_string(scratch));
        break;
      case '-': {
        eat();
        ZELVO_TRY(Number n, parse_number(true));
        (void)n;
        break;
      }
      case '[':
      case '{': {
        eat();
        const bool object = c == '{';
        const int next = peek_ws();
        if (next == (object ? '}' : ']')) {
          eat();
          break;
        }
        open.push_back(object);
        opened = true;
        break;
      }
      default: {
        if (!is_digit(c)) return fail(peek_error(kExpectedValue));
        ZELVO_TRY(Number n, parse_number(false));
        (void)n;
        break;
      }
    }
    if (opened) {
      // An object's key and colon are consumed here, so the outer loop always starts at a value.
      if (open.back()) {
        const int k = peek_ws();
        if (k != '"') return fail(peek_error(k < 0 ? kEofObject : std::string_view("key must be a string")));
        eat();
        scratch.clear();
        ZELVO_TRY_VOID(parse_string(scratch));
        ZELVO_TRY_VOID(expect_colon());
      }
      continue;
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      // The requested value is complete; what follows it has not been touched.
      if (open.empty()) return {};
      const bool object = open.back();
      const int k = peek_ws();
      if (k == ',') {
        eat();
        if (object) {
          const int q = peek_ws();
          if (q == '}') return fail(peek_error(kTrailingComma));
          if (q != '"') return fail(peek_error(q < 0 ? kEofValue : std::string_view("key must be a string")));
          eat();
          scratch.clear();
          ZELVO_TRY_VOID(parse_string(scratch));
          ZELVO_TRY_VOID(expect_colon());
        } else if (peek_ws() == ']') {
          return fail(peek_error(kTrailingComma));
        }
        // Leaves only the inner loop, and the outer one then reads the value after the comma.
        break;
      }
      if (k == (object ? '}' : ']')) {
        eat();
        open.pop_back();
        // The closed container is itself a finished value, so its parent is looked at next.
        continue;
      }
      if (k < 0) return fail(peek_error(object ? kEofObject : kEofList));
      return fail(peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`"));
    }
  }
}

// Accepts only whitespace after the last value, so `1 2` is refused.
Status Reader::finish() {
  if (peek_ws() >= 0) return fail(peek_error(kTrailingCharacters));
  return {};
}

}  // namespace zelvo::json
