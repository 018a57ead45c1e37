/*
 * Classifies tag and attribute names and answers a few questions about finished parts of the tree.
 * Most name tests first check the length and the prefix, then pack the name into a 64-bit word and
 * look it up in a constant table; the wider classes, such as component tags, are put together from
 * the narrower tests. The tree helpers apply these tests to start tags and bodies, and the text
 * helpers trim white space and cut out the inside of a fragment. The functions share only constant
 * tables, so they can be called in any order.
 */
#include "template_parser/predicates.h"

#include <array>
#include <cstdint>
#include <variant>

#include "common/ascii.h"
#include "common/utf8.h"
#include "template_ast/tag_names.h"

namespace zelvo::parser {
namespace {

// Must list the same names in the same order as kControlFlowWords: control_flow_role finds an
// index in one table and reads the name from the other. The order is also the precedence among
// attributes.
constexpr std::string_view kControlFlowNames[] = {"z-if", "z-elif", "z-else", "z-for", "z-empty"};

// The names of a table as words (see ascii::short_word): every tag and
// attribute name is checked against these tables, so a lookup compares words.
template <std::size_t N>
constexpr std::array<std::uint64_t, N> words_of(const std::array<std::string_view, N>& names) {
  // Word i belongs to name i, which lets reserved_tag_spelling turn a match back into its
  // spelling.
  std::array<std::uint64_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = ascii::short_word(names[i]);
  return out;
}

constexpr auto kControlFlowWords =
    words_of(std::array<std::string_view, 5>{"z-if", "z-elif", "z-else", "z-for", "z-empty"});
constexpr auto kReservedWords = words_of(ast::kReservedTagNames);
constexpr auto kVoidWords = words_of(ast::kHtmlVoidElements);

template <std::size_t N>
bool has_word(const std::array<std::uint64_t, N>& words, std::uint64_t word) {
  for (std::uint64_t w : words) {
    if (w == word) return true;
  }
  return false;
}

// The ASCII part accepts 0x09 to 0x0D and the space, but not the other control characters. The
// zero-width space U+200B lies just past the 0x2000 to 0x200A range and does not count.
bool is_unicode_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_text_white_space(const ast::TemplateElement& e) {
  const auto* text = ast::payload<ast::Text>(e);
  return text != nullptr && is_whitespace_only(text->token.content);
}

}  // namespace

bool is_control_flow_tag(std::string_view name) {
  // z-if has 4 bytes and z-empty has 7, so no other length can match. A longer name added to the
  // table needs a wider bound here and in control_flow_role.
  if (name.size() < 4 || name.size() > 7 || !starts_with_z_prefix(name)) return false;
  return has_word(kControlFlowWords, ascii::short_word(name));
}

bool is_control_flow_attribute(std::string_view key) { return is_control_flow_tag(key); }

bool is_fill_or_control_flow_tag(std::string_view name) {
  return same(name, "z-fill") || is_control_flow_tag(name);
}

// Compares folded words, unlike the control-flow test. A table name outside 4 to 7 bytes would not
// be found here or in reserved_tag_spelling.
bool is_reserved_structural_tag(std::string_view name) {
  if (name.size() < 4 || name.size() > 7 || !starts_with_z_prefix(name)) return false;
  return has_word(kReservedWords, ascii::short_word(name, true));
}

// The result is the table's own spelling, not a view of `name`, so it does not depend on how long
// the argument lives.
std::optional<std::string_view> reserved_tag_spelling(std::string_view name) {
  if (name.size() < 4 || name.size() > 7 || !starts_with_z_prefix(name)) return std::nullopt;
  const std::uint64_t folded = ascii::short_word(name, true);
  for (std::size_t i = 0; i < kReservedWords.size(); ++i) {
    if (kReservedWords[i] == folded) return ast::kReservedTagNames[i];
  }
  return std::nullopt;
}

bool is_element_tag(std::string_view name) {
  // 9 is the two-byte prefix plus the seven letters of "element"; the component test below has 2 +
  // 9 = 11.
  return name.size() == 9 && starts_with_z_prefix(name) &&
         ascii::iequals(name.substr(2), "element");
}

bool is_component_builtin_tag(std::string_view name) {
  return name.size() == 11 && starts_with_z_prefix(name) &&
         ascii::iequals(name.substr(2), "component");
}

// Defined by exclusion: any other prefixed name is a component, the built-in component tag
// included. Reserved tags are neither components nor HTML-style tags.
bool is_component_tag(std::string_view name) {
  return starts_with_z_prefix(name) && !is_element_tag(name) && !is_reserved_structural_tag(name);
}

bool is_html_style_tag(std::string_view name) {
  return !starts_with_z_prefix(name) || is_element_tag(name);
}

bool is_void_element(std::string_view name) {
  // HTML's void names run from two letters (br) to six (source).
  if (name.size() < 2 || name.size() > 6) return false;
  return has_word(kVoidWords, ascii::short_word(name, true));
}

// The element tag takes the key in any letter case, the built-in component tag compares it with
// `same`; other tags have no such attribute.
bool is_is_attribute(std::string_view tag, std::string_view key) {
  if (is_element_tag(tag)) return ascii::iequals(key, "is");
  if (is_component_builtin_tag(tag)) return same(key, "is");
  return false;
}

bool is_z_is_attribute(std::string_view tag, std::string_view key) {
  if (is_element_tag(tag)) {
    return key.size() == 4 && starts_with_z_prefix(key) && ascii::iequals(key.substr(2), "is");
  }
  if (is_component_builtin_tag(tag)) return same(key, "z-is");
  return false;
}

bool is_client_event_or_props(std::string_view key) {
  if (same(key, "$z-props") || same(key, "z-$z-props")) return true;
  // Drops one prefix, so @click and z-@click give the same answer, as do x-on:click and
  // z-x-on:click. A key that is just the prefix leaves nothing, hence the check before rest[0].
  std::string_view rest = starts_with_z_prefix(key) ? key.substr(2) : key;
  if (rest.empty()) return false;
  return rest[0] == '@' || (rest.size() >= 5 && rest.substr(0, 5) == "x-on:");
}

// A control-flow tag name wins over any attribute; a tag with neither gets its own name back.
std::string_view control_flow_role(const ast::HtmlStartTag& tag) {
  std::string_view name = tag.name_text();
  if (is_control_flow_tag(name)) return name;
  // The earliest of the names (in their fixed order) among the keys.
  std::size_t best = kControlFlowWords.size();
  for (const ast::HtmlAttr& attr : tag.attrs) {
    std::string_view key = attr.key_text();
    if (key.size() < 4 || key.size() > 7 || !starts_with_z_prefix(key)) continue;
    const std::uint64_t word = ascii::short_word(key);
    // Looks only at names ahead of the best so far, so attribute order does not matter: the keys
    // z-for, z-if take `best` from 5 to 3 to 0.
    for (std::size_t i = 0; i < best; ++i) {
      if (kControlFlowWords[i] == word) best = i;
    }
  }
  return best < kControlFlowWords.size() ? kControlFlowNames[best] : name;
}

const ast::HtmlStartTag& start_tag_of(const ast::Node& node) {
  if (const auto* w = ast::get_if<ast::NodeWithBody>(&node)) return w->start_tag;
  return ast::get<ast::NodeSelfClosing>(node).start_tag;
}

// True for an empty body too. The inside of a z-fill is not looked at, while the body of a
// control-flow tag must pass the same test, at any depth; a self-closing one has no body and
// passes.
bool fills_only(const ast::Template& body) {
  for (const ast::TemplateElement& e : body.elements) {
    if (is_text_white_space(e)) continue;
    const auto* node = ast::node_of(e);
    if (node == nullptr) return false;
    std::string_view name = start_tag_of(*node).name_text();
    if (same(name, "z-fill")) continue;
    if (!is_control_flow_tag(name)) return false;
    if (const auto* w = ast::get_if<ast::NodeWithBody>(node)) {
      if (!fills_only(w->body)) return false;
    }
  }
  return true;
}

std::string format_tag_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += '<';
    out += n;
    out += '>';
  }
  return out;
}

// Returns a view into `text`, which strip_fragment_delimiters needs for its offset. Text of white
// space alone gives an empty view.
std::string_view trim_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[start]);
    if (b < 0x80) {
      if (!is_unicode_white_space(b)) break;
      ++start;
      continue;
    }
    // Decodes through a copy, so `start` moves past the character only once it is known to be
    // white space; the backward loop does the same with `prev`.
    std::size_t next = start;
    if (!is_unicode_white_space(utf8::decode(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    unsigned char b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (!is_unicode_white_space(b)) break;
      --end;
      continue;
    }
    std::size_t prev = end;
    if (!is_unicode_white_space(utf8::decode_before(text, prev))) break;
    end = prev;
  }
  return text.substr(start, end - start);
}

std::optional<FragmentSlice> strip_fragment_delimiters(std::string_view text) {
  std::string_view trimmed = trim_whitespace(text);
  // Five bytes are the two delimiters together, so they cannot overlap and "<></>" gives an empty
  // inside. The size test also guards the subtraction after it.
  if (trimmed.size() < 5 || trimmed.substr(0, 2) != "<>" ||
      trimmed.substr(trimmed.size() - 3) != "</>") {
    return std::nullopt;
  }
  // Offsets are relative to the untrimmed text: for " <>ab</> " the lead is 1, so start is 3, end
  // is 3 + 7 - 5 = 5 and the inside is "ab".
  std::size_t lead = static_cast<std::size_t>(trimmed.data() - text.data());
  FragmentSlice slice;
  slice.start = lead + 2;
  slice.end = slice.start + trimmed.size() - 5;
  slice.inner = text.substr(slice.start, slice.end - slice.start);
  return slice;
}

}  // namespace zelvo::parser
