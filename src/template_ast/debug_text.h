// The debug text of syntax-tree values and the `repr` texts of the Python
// classes that show them.
//
// Debug text is one line: a record is its name and its fields in braces
// (`Token { content: "Hi", start_index: 0, ... }`), a variant with a payload its
// name and the payload in parentheses, a list is bracketed, an optional value is
// `None` or `Some(...)`, a mapping is braced, strings are double-quoted and
// escaped, flags are `true`/`false`. Nothing is abbreviated. Templates nest to
// any depth, so their text is written from an explicit work list, never by
// recursion.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"

namespace zelvo::ast {

// ---- scalars -------------------------------------------------------------------

// `s` in double quotes, escaped: `"` and `\` with a backslash; NUL, tab, line
// feed and carriage return as \0 \t \n \r; characters with Grapheme_Extend or of
// category Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs (but not the space) as \u{hex}.
void write_debug(std::string& out, std::string_view s);
inline void write_debug(std::string& out, const std::string& s) {
  write_debug(out, std::string_view(s));
}
// One character in single quotes, escaped the same way except that `'` gets the
// backslash and `"` does not.
void write_debug(std::string& out, char32_t c);
void write_debug(std::string& out, std::uint64_t v);
inline void write_debug(std::string& out, std::uint32_t v) { write_debug(out, std::uint64_t{v}); }
void write_debug(std::string& out, bool v);
void write_debug(std::string& out, const LineCol& v);
void write_debug(std::string& out, HtmlAttrKind v);

// ---- records ---------------------------------------------------------------------

void write_debug(std::string& out, const Token& v);
void write_debug(std::string& out, const Comment& v);
void write_debug(std::string& out, const Expr& v);
void write_debug(std::string& out, const Text& v);
void write_debug(std::string& out, const ForeignSourcePart& v);
void write_debug(std::string& out, const FillDataField& v);
void write_debug(std::string& out, const FillDataPattern& v);
void write_debug(std::string& out, const HtmlAttr& v);
void write_debug(std::string& out, const HtmlStartTag& v);
void write_debug(std::string& out, const HtmlEndTag& v);
void write_debug(std::string& out, const StaticNamedSlot& v);
void write_debug(std::string& out, const ForeignSpan& v);
void write_debug(std::string& out, const Template& v);
void write_debug(std::string& out, const TemplateElement& v);  // `Text(Text { ... })`
void write_debug(std::string& out, const Node& v);             // `WithBody { ... }`

// ---- containers ------------------------------------------------------------------

// Declared ahead so that each container's writer finds the others for its items.
template <class T>
void write_debug(std::string& out, const std::vector<T>& items);
template <class T>
void write_debug(std::string& out, const SharedList<T>& items);
template <class T>
void write_debug(std::string& out, const ArenaList<T>& items);
template <class T>
void write_debug(std::string& out, const Box<T>& v);
template <class T>
void write_debug(std::string& out, const std::optional<T>& v);
template <class K, class V>
void write_debug(std::string& out, const std::map<K, V>& m);

// `[a, b, ...]` of a list with size() and operator[].
template <class List>
void write_debug_items(std::string& out, const List& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    write_debug(out, items[i]);
  }
  out += ']';
}

template <class T>
void write_debug(std::string& out, const std::vector<T>& items) {
  write_debug_items(out, items);
}

template <class T>
void write_debug(std::string& out, const SharedList<T>& items) {
  write_debug_items(out, items);
}

template <class T>
void write_debug(std::string& out, const ArenaList<T>& items) {
  write_debug_items(out, items);
}

template <class T>
void write_debug(std::string& out, const Box<T>& v) {
  write_debug(out, *v);
}

template <class T>
void write_debug(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  write_debug(out, *v);
  out += ')';
}

template <class K, class V>
void write_debug(std::string& out, const std::map<K, V>& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    write_debug(out, k);
    out += ": ";
    write_debug(out, v);
  }
  out += '}';
}

template <class T>
std::string debug_text(const T& v) {
  std::string out;
  write_debug(out, v);
  return out;
}

// ---- repr texts of the Python classes ----------------------------------------------

std::string repr(const Token& v);  // the content unquoted: `Token(content='...', ...)`
std::string repr(const Comment& v);
std::string repr(const Expr& v);
std::string repr(const Text& v);
std::string repr(const ForeignSourcePart& v);
std::string repr(HtmlAttrKind v);  // `HtmlAttrKind::Static`
std::string repr(const FillDataField& v);
std::string repr(const FillDataPattern& v);
std::string repr(const HtmlAttr& v);
std::string repr(const HtmlStartTag& v);
std::string repr(const HtmlEndTag& v);
std::string repr(const StaticNamedSlot& v);
std::string repr(const Template& v);         // `comments` left out
std::string repr(const TemplateElement& v);  // `TemplateElement::Node(...)`
std::string repr(const Node& v);             // `Node::WithBody(...)`, `contains_fills` left out
std::string repr(const TagRules& v);
std::string repr(const ForeignSpan& v);
std::string repr(const ParseOptions& v);
std::string repr(const ParseDiagnostic& v);  // `message` left out

}  // namespace zelvo::ast
