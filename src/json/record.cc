/*
 * Words the faults for names missing from a table, and reads an enumeration value as an index into
 * its names. The quoted form and the object form share one lookup, so both report an unknown name
 * alike. Errors take their position from the reader's cursor, so the moment one is built decides
 * where it points.
 */
#include "json/record.h"

namespace zelvo::json {

// An empty list gives an empty string, so both callers below test for that first.
std::string expected_names(std::span<const std::string_view> names) {
  std::string s;
  if (names.size() == 2) {
    s += '`';
    s += names[0];
    s += "` or `";
    s += names[1];
    s += '`';
    return s;
  }
  if (names.size() > 2) s += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  std::string s = "unknown field `";
  s += key;
  s += names.empty() ? "`, there are no fields" : "`, expected " + expected_names(names);
  return s;
}

std::string unknown_variant(std::string_view key, std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  s += key;
  s += names.empty() ? "`, there are no variants" : "`, expected " + expected_names(names);
  return s;
}

Error record_error(Reader& r, char closer, std::string_view description) {
  // With `{}` and a required field missing, the brace is eaten and the error lands on column 2. At
  // the end of the text peek_ws gives -1, which equals no closer.
  if (r.peek_ws() == static_cast<unsigned char>(closer)) r.eat();
  return r.error(description);
}

namespace {

Result<std::size_t> match_variant(Reader& r, std::span<const std::string_view> names, std::string_view key) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return fail(r.error(unknown_variant(key, names)));
}

}  // namespace

Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(kEofValue));
  std::string key;
  if (c == '"') {
    r.eat();
    ZELVO_TRY_VOID(r.parse_string(key));
    return match_variant(r, names, key);
  }
  if (c != '{') return fail(r.peek_error(kExpectedValue));
  ZELVO_TRY_VOID(r.enter());
  // Early returns inside the lambda leave only the lambda, so the level opened by enter() is
  // closed on failure too.
  auto body = [&]() -> Result<std::size_t> {
    const int k = r.peek_ws();
    if (k < 0) return fail(r.peek_error(kEofValue));
    if (k != '"') return fail(r.invalid_type("variant identifier"));
    r.eat();
    ZELVO_TRY_VOID(r.parse_string(key));
    ZELVO_TRY(std::size_t i, match_variant(r, names, key));
    ZELVO_TRY_VOID(r.expect_colon());
    const int v = r.peek_ws();
    if (v < 0) return fail(r.peek_error(kEofValue));
    if (v != 'n') return fail(r.invalid_type("unit"));
    r.eat();
    ZELVO_TRY_VOID(r.parse_ident("ull"));
    const int close = r.peek_ws();
    // A second member fails here, since its comma is not the closing brace.
    if (close == '}') {
      r.eat();
      return i;
    }
    return fail(r.error(close < 0 ? kEofObject : kExpectedValue));
  };
  auto result = body();
  r.leave();
  return result;
}

}  // namespace zelvo::json
