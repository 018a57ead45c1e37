// The small questions the structural checks ask about tag and attribute names,
// each with its exact letter-case rule:
//   - control-flow names compare exactly;
//   - reserved structural names, `z-element` and `z-component` are recognised in
//     any ASCII letter case after an exact "z-";
//   - void elements compare ASCII case-insensitively.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "template_ast/ast.h"

namespace zelvo::parser {

// `a == b`, inline: against a literal, a size check and a few loads rather
// than a call of the library's comparison.
[[gnu::always_inline]] constexpr bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (b.empty() || __builtin_memcmp(a.data(), b.data(), b.size()) == 0);
}

// ASCII case folding (A-Z only).
inline bool starts_with_z_prefix(std::string_view name) {
  return name.size() >= 2 && name[0] == 'z' && name[1] == '-';
}

// "z-if", "z-elif", "z-else", "z-for", "z-empty" (exact).
bool is_control_flow_tag(std::string_view name);
// "z-fill" or a control-flow tag (exact).
bool is_fill_or_control_flow_tag(std::string_view name);
// An exact "z-" and then one of the eight reserved names in any ASCII case.
bool is_reserved_structural_tag(std::string_view name);
// For such a name, the reserved name in its own (lower-case) spelling.
std::optional<std::string_view> reserved_tag_spelling(std::string_view name);
// An exact "z-" and then "element" in any ASCII case.
bool is_element_tag(std::string_view name);
// An exact "z-" and then "component" in any ASCII case.
bool is_component_builtin_tag(std::string_view name);
// A "z-" name that is neither `z-element` nor reserved (so `z-component` counts).
bool is_component_tag(std::string_view name);
// Not an exact "z-" name, or `z-element`: attributes compare case-insensitively.
bool is_html_style_tag(std::string_view name);
bool is_void_element(std::string_view name);
// The static `is` of `z-element` (any case) or `z-component` (exact "is").
bool is_is_attribute(std::string_view tag, std::string_view key);
// The `z-is` of `z-element` ("z-" then "is" in any case) or `z-component` (exact).
bool is_z_is_attribute(std::string_view tag, std::string_view key);
// "$z-props", "z-$z-props", or a client event key ("@...", "x-on:...", each
// optionally after one leading "z-").
bool is_client_event_or_props(std::string_view key);
bool is_control_flow_attribute(std::string_view key);

// The start tag's name when it is a control-flow tag; otherwise the first of the
// control-flow names (in their fixed order) that is the key of one of its
// attributes; otherwise the start tag's name.
std::string_view control_flow_role(const ast::HtmlStartTag& tag);
const ast::HtmlStartTag& start_tag_of(const ast::Node& node);
// Every element is whitespace-only text, a `z-fill` node, or a control-flow node
// without a body or whose body is fills only.
bool fills_only(const ast::Template& body);
// "<a>, <b>" in the given order.
std::string format_tag_list(std::span<const std::string_view> names);

// Without leading and trailing Unicode White_Space.
std::string_view trim_whitespace(std::string_view text);
inline bool is_whitespace_only(std::string_view text) { return trim_whitespace(text).empty(); }

// For a value written "<>...</>" (white space around allowed): the text between
// the delimiters and its start and end offsets in `text`.
struct FragmentSlice {
  std::string_view inner;
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<FragmentSlice> strip_fragment_delimiters(std::string_view text);

}  // namespace zelvo::parser
