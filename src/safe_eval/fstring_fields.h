// The pieces of an f-string or t-string field that the rewrite spells the same
// way whether it builds the rewritten tree (transformer.cc) or prints it
// straight away (printer.cc): the runtime `format` call's template, the
// conversion literal and the test for a field that needs no call of its own.
#pragma once

#include <string>
#include <string_view>

#include "python_syntax/ast.h"

namespace zelvo::sandbox {

// `text` as literal text of a `str.format` template: every brace doubled.
inline void append_doubling_braces(std::string& out, std::string_view text) {
  for (char c : text) {
    out += c;
    if (c == '{' || c == '}') out += c;
  }
}

// True when the format spec holds a nested replacement field.
inline bool has_interpolation(const python::FormatSpec* spec) {
  if (!spec) return false;
  for (const python::FStringElement& el : spec->elements) {
    if (el.kind == python::FStringElement::Kind::Interpolation) return true;
  }
  return false;
}

// The conversion of a field as its letter: "s", "r", "a", or empty for none.
// A self-documenting field (`{x=}`) without conversion and format spec shows
// the repr, as Python does.
inline std::string_view conversion_letter(const python::FStringElement& el) {
  char c = el.conversion;
  if (c == 0 && !el.debug_text.empty() && el.format_spec == nullptr) c = 'r';
  if (c == 0) return {};
  return std::string_view(c == 's' ? "s" : c == 'r' ? "r" : "a", 1);
}

// A field nested in a format spec that is its expression alone: no
// conversion, no spec and no `=` of its own, so no `format` call wraps it.
inline bool is_bare_field(const python::FStringElement& el) {
  return el.conversion == 0 && el.format_spec == nullptr && el.debug_text.empty();
}

// The template text of one field: its `=` text, braces doubled, then "{}".
inline void append_field_template(std::string& tmpl, const python::FStringElement& el) {
  append_doubling_braces(tmpl, el.debug_text);
  tmpl += "{}";
}

}  // namespace zelvo::sandbox
