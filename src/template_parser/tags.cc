// Start, end and self-closing tags and their attribute lists.
#include <algorithm>
#include <memory_resource>
#include <span>
#include <string>

#include "common/ascii.h"
#include "template_grammar/grammar.h"
#include "template_parser/builder.h"
#include "template_parser/foreign.h"
#include "template_parser/predicates.h"
#include "template_parser/scopes.h"

namespace zelvo::parser::detail {
namespace {

using grammar::expect_one_of_rules;
using grammar::expect_rule;
using grammar::match_error;
using grammar::Rule;
using grammar::rule_name;
using grammar::set_token_for_pair;

constexpr std::string_view kUnsupported = "FOREIGN_SPAN_UNSUPPORTED_POSITION: ";

bool is_spacing(Rule r) { return r == Rule::spacing || r == Rule::spacing_with_whitespace; }

ParseStatus expect_tag_name(GrammarMatch m) {
  if (m.rule() == Rule::html_tag_name) return {};  // nearly every tag
  return expect_one_of_rules(m, {Rule::html_tag_name, Rule::html_raw_tag_name,
                                 Rule::html_script_tag_name, Rule::html_style_tag_name,
                                 Rule::html_textarea_tag_name, Rule::html_title_tag_name});
}

[[gnu::noinline]] ParseStatus reserved_name_error(const ParserContext& context,
                                                 GrammarMatch name_match, const ast::Token& name) {
  return fail(match_error(context, name_match,
                          "Tag name '" + std::string(name.content) +
                              "' is reserved and cannot be used as a regular HTML tag. Use the "
                              "special syntax instead."));
}

inline ParseStatus check_reserved_name(const ParserContext& context, GrammarMatch name_match,
                                       const ast::Token& name) {
  if (name_match.rule() == Rule::html_tag_name && name.content == "z-raw") {
    return reserved_name_error(context, name_match, name);
  }
  return {};
}

// A directive value written as markup: it starts with a tag and its last element
// closes something (an end tag, a self-closing or void tag, a raw element or a
// text container).
bool is_markup(std::string_view masked) {
  std::string_view t = trim_whitespace(masked);
  if (t.size() < 2 || t[0] != '<' || !ascii::is_letter(t[1])) return false;
  auto tree = grammar::grammar_parse(Rule::template_, t);
  if (!tree.ok() || tree->top_level().empty()) return false;
  std::optional<GrammarMatch> last;
  for (GrammarMatch m : tree->top_level().front().inner()) {
    if (m.rule() == Rule::template_element) last = m;
  }
  if (!last || last->is_leaf()) return false;
  GrammarMatch inner = last->inner().front();
  switch (inner.rule()) {
    case Rule::html_raw:
    case Rule::html_text_container:
      return true;
    case Rule::html_tag: {
      if (inner.is_leaf()) return false;
      GrammarMatch tag = inner.inner().front();
      if (tag.rule() == Rule::html_end_tag || tag.rule() == Rule::html_self_closing_tag) return true;
      if (tag.rule() != Rule::html_start_tag || tag.is_leaf()) return false;
      return is_void_element(tag.inner().front().text());
    }
    default:
      return false;
  }
}

// The variables that the nodes of a nested template introduce, each name once.
void collect_nested_introduced(const ast::Template& t, std::vector<ast::Token>& out,
                               NameList& seen) {
  for (const ast::TemplateElement& e : t.elements) {
    const auto* node = ast::node_of(e);
    if (node == nullptr) continue;
    const auto* with_body = ast::get_if<ast::NodeWithBody>(node);
    std::span<const ast::Token> introduced =
        with_body ? with_body->introduced_variables()
                  : ast::get<ast::NodeSelfClosing>(*node).introduced_variables();
    for (const ast::Token& v : introduced) {
      if (seen.insert(v.content)) out.push_back(v);
    }
    if (with_body != nullptr) collect_nested_introduced(with_body->body, out, seen);
  }
}

// The text between the quotes of a quoted value (what
// grammar::comment_value_token(value, 1, 1) gives): for a slice of the text
// between two ASCII quotes, the slice inside them.
ast::Token quoted_inner(const ast::Token& value) {
  const char* data = value.slice_data();
  if (data != nullptr && value.end_index >= value.start_index &&
      value.end_index - value.start_index >= 2) {
    const std::size_t size = value.end_index - value.start_index;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    // Cuts after an ASCII byte and before one lie on character boundaries.
    if (byte(0) < 0x80 && byte(size - 1) < 0x80) {
      ast::Token inner;
      inner.set_slice(data + 1, value.start_index + 1, value.end_index - 1);
      return inner;
    }
  }
  return grammar::comment_value_token(value, 1, 1);
}

// A list of `n` items to fill, with its room in `records` when given.
template <class T>
ArenaList<T> list_with_room(Arena* records, std::size_t n) {
  if (records != nullptr) return ArenaList<T>::with_room(*records, n);
  ArenaList<T> out;
  out.reserve(n);
  return out;
}

// The attributes of a tag, their lists placed in `records` when given.
class AttributeBuilder {
 public:
  AttributeBuilder(const ParserContext& context, std::size_t depth, SlotList& slots,
                   Arena* records)
      : context_(context), depth_(depth), slots_(slots), records_(records) {}

  // Fills `attr` (a new record) from an attribute match.
  ParseStatus build(GrammarMatch m, ast::HtmlAttr& attr) {
    ZELVO_TRY_VOID(expect_rule(m, Rule::html_attribute));
    ZELVO_TRY_VOID(set_token_for_pair(context_, m, attr.token));
    if (m.is_leaf()) {
      return fail(match_error(context_, m, "html_attribute should contain html_attribute_name"));
    }
    auto it = m.inner().begin();
    GrammarMatch key_match = *it;
    ZELVO_TRY_VOID(
        expect_one_of_rules(key_match, {Rule::html_attribute_name, Rule::html_meta_attribute_name}));
    ast::Token key_token;
    ZELVO_TRY_VOID(set_token_for_pair(context_, key_match, key_token));
    attr.set_key(key_token);
    note_kept_whole(attr.key_storage(), context_);

    // The value without its quotes, as set into the attribute (and read back
    // from here rather than out of the attribute).
    std::optional<ast::Token> inner;
    if (++it != m.inner().end()) {
      GrammarMatch value_match = *it;
      if (value_match.is_leaf()) {
        return fail(match_error(context_, value_match,
                                "html_attribute_value should contain double_quoted_value, "
                                "single_quoted_value, or unquoted_value"));
      }
      GrammarMatch quoted = value_match.inner().front();
      std::optional<char32_t> quote;
      switch (quoted.rule()) {
        case Rule::double_quoted_value: quote = U'"'; break;
        case Rule::single_quoted_value: quote = U'\''; break;
        case Rule::unquoted_value: break;
        default:
          return fail(match_error(context_, m,
                                  "Expected double_quoted_value, single_quoted_value, or "
                                  "unquoted_value, got " +
                                      std::string(rule_name(quoted.rule()))));
      }
      const ast::Token& value = attr.value.emplace();
      ZELVO_TRY_VOID(set_token_for_pair(context_, quoted, attr.value.value()));
      inner = quote ? quoted_inner(value) : value;
      attr.set_inner_value(*inner);
      note_kept_whole(attr.inner_value_storage(), context_);
      attr.quote_char = quote;
    }

    std::string_view key = attr.key_text();
    const bool has_value = inner.has_value();
    if ((same(key, "z-else") || same(key, "z-empty")) && has_value) {
      return fail(match_error(context_, m,
                              "'" + std::string(key) + "' takes no value. Write it as a bare control-flow marker."));
    }
    if (key_match.rule() == Rule::html_meta_attribute_name) {
      ZELVO_TRY_VOID(meta(m, attr, inner));
    } else if (key.size() >= 2 && starts_with_z_prefix(key)) {
      ZELVO_TRY_VOID(directive(m, attr, inner));
    } else {
      attr.kind = ast::HtmlAttrKind::Static;
      if (has_value && !context_.foreign_spans->empty()) {
        ZELVO_TRY(std::vector<ast::ForeignSourcePart> parts,
                  collect_value_foreign_parts(context_, inner->start_index, inner->end_index));
        if (!parts.empty()) attr.make_extras_in(records_);
        attr.set_foreign_parts(ArenaList<ast::ForeignSourcePart>::placed(records_, parts));
      }
    }
    return {};
  }

 private:
  bool value_is_foreign(const std::optional<ast::Token>& inner) const {
    return inner && foreign_spans_overlap(*context_.foreign_spans, inner->start_index,
                                          inner->end_index);
  }

  // `inner` is the attribute's inner value.
  ParseStatus meta(GrammarMatch m, ast::HtmlAttr& attr, const std::optional<ast::Token>& inner) {
    std::string_view key = attr.key_text();
    if (value_is_foreign(inner)) {
      return fail(token_error(context_, *inner,
                              std::string(kUnsupported) +
                                  "framework metadata attributes remain Zelvo-owned expressions"));
    }
    if (same(key, "#z-key")) {
      if (!inner || is_whitespace_only(inner->content)) {
        return fail(match_error(context_, m,
                                "'#z-key' must have an expression value whose result is the node's "
                                "key, e.g. #z-key=\"item.id\"."));
      }
      ZELVO_TRY_VOID(set_expression(attr, *inner));
      attr.kind = ast::HtmlAttrKind::Meta;
      return {};
    }
    if (same(key, "#z-ignore")) {
      if (inner) {
        return fail(match_error(context_, m,
                                "'#z-ignore' takes no value. Write the bare marker ('#z-ignore') "
                                "to opt the element subtree or component range out of morphing."));
      }
      attr.kind = ast::HtmlAttrKind::Meta;
      return {};
    }
    return fail(match_error(context_, m,
                            "Unknown '#z-*' attribute '" + std::string(key) +
                                "'. The '#z-*' channel is reserved for framework metadata about "
                                "the node, and has exactly two members: '#z-key' and '#z-ignore'."));
  }

  ParseStatus refuse_template_value(GrammarMatch m, std::string_view key) {
    if (same(key, "z-if") || same(key, "z-elif")) {
      return fail(match_error(context_, m,
                              "'" + std::string(key) +
                                  "' condition must be an expression; template values are not "
                                  "allowed."));
    }
    if (same(key, "z-for")) {
      return fail(match_error(context_, m,
                              "'z-for' must contain a for-loop clause expression; template values "
                              "are not allowed."));
    }
    return {};
  }

  // `value` is the attribute's inner value.
  ParseStatus directive(GrammarMatch m, ast::HtmlAttr& attr, const std::optional<ast::Token>& value) {
    attr.kind = ast::HtmlAttrKind::Expression;
    if (!value) return {};
    const ast::Token& inner = *value;
    ZELVO_TRY(std::optional<std::string> masked,
              mask_foreign_spans(context_, inner.start_index, inner.content));
    std::string_view shape = masked ? std::string_view(*masked) : std::string_view(inner.content);

    // A template value and markup open with "<" after any white space: a value
    // that opens with a name character or a quote (the usual expression) is
    // neither.
    const char first = shape.empty() ? '\0' : shape[0];
    const bool plain_start = shape.empty() || ascii::is_letter(first) || ascii::is_digit(first) ||
                             first == '_' || first == '\'' || first == '"';
    if (!plain_start) {
      if (auto fragment = strip_fragment_delimiters(shape)) {
        ZELVO_TRY_VOID(refuse_template_value(m, attr.key_text()));
        // The delimiters must be Zelvo's own bytes: a foreign span in front of
        // "<>" or behind "</>" would make the masked and the written value
        // disagree about where the fragment is.
        auto written = strip_fragment_delimiters(inner.content);
        if (!written || written->start != fragment->start || written->end != fragment->end) {
          return fail(token_error(context_, inner,
                                  std::string(kUnsupported) +
                                      "foreign source cannot stand outside the '<>' and '</>' "
                                      "delimiters of a template value"));
        }
        ast::Token body = grammar::comment_value_token(inner, written->start,
                                                       inner.content.size() - written->end);
        return nested_template(attr, body);
      }
      if (is_markup(shape)) {
        ZELVO_TRY_VOID(refuse_template_value(m, attr.key_text()));
        return nested_template(attr, inner);
      }
    }
    if (value_is_foreign(value)) {
      return fail(token_error(context_, inner,
                              std::string(kUnsupported) +
                                  "a Zelvo expression attribute cannot contain foreign source"));
    }
    return set_expression(attr, inner);
  }

  // The used variables and comments of an attribute's expression, `inner`.
  ParseStatus set_expression(ast::HtmlAttr& attr, const ast::Token& inner) {
    ZELVO_TRY(std::vector<ast::Comment> comments,
              set_attribute_expression(attr, inner, context_, records_));
    if (!comments.empty()) {
      attr.make_extras_in(records_).comments = ArenaList<ast::Comment>::placed(records_, comments);
    }
    return {};
  }

  ParseStatus nested_template(ast::HtmlAttr& attr, const ast::Token& body) {
    ZELVO_TRY(ast::Template nested, parse_nested_template(body, context_, depth_));
    attr.kind = ast::HtmlAttrKind::Template;
    std::vector<ast::Token> introduced;
    NameList seen;
    collect_nested_introduced(nested, introduced, seen);
    if (!introduced.empty()) {
      (*context_.nested_template_variables)[{attr.token.start_index, attr.token.end_index}] =
          std::move(introduced);
    }
    attr.used_variables = list_with_room<ast::Token>(records_, nested.used_variables.size());
    for (const ast::Token& t : nested.used_variables) attr.used_variables.push_back(t);
    if (!nested.comments().empty()) {
      ArenaList<ast::Comment>& comments = attr.make_extras_in(records_).comments;
      comments = std::move(nested.mutable_comments());
      comments.settle(records_);
    }
    if (!nested.slots().empty()) {
      for (ast::StaticNamedSlot& s : nested.mutable_slots()) slots_.push_back(std::move(s));
    }

    const auto& spans = *context_.foreign_spans;
    if (spans.empty()) return {};
    const ast::Token inner = *attr.inner_value();
    std::uint64_t start = inner.start_index, end = inner.end_index;
    auto it = std::partition_point(spans.begin(), spans.end(),
                                   [&](const ast::ForeignSpan& s) { return s.end_byte <= start; });
    for (; it != spans.end() && it->start_byte < end; ++it) {
      if (it->start_byte < start || it->end_byte > end) {
        return fail(grammar::root_range_error(
            context_.root(), std::max(start, it->start_byte), std::min(end, it->end_byte),
            std::string(kUnsupported) + "provider " + it->provider + " span " +
                std::to_string(it->start_byte) + ".." + std::to_string(it->end_byte) +
                " crosses a Zelvo source boundary"));
      }
      ZELVO_TRY(ast::Token token,
                grammar::root_source_token(*context_.root_source, it->start_byte, it->end_byte));
      attr.make_extras_in(records_).foreign_parts.push_back(
          {std::move(token), it->provider, it->ordinal, it->may_control_body});
    }
    if (attr.extras_or_null() != nullptr) attr.mutable_foreign_parts().settle(records_);
    return {};
  }

  const ParserContext& context_;
  std::size_t depth_;
  SlotList& slots_;
  Arena* records_;
};

// The inner matches of a start or self-closing tag after its token: comments
// into the tag, the name, the attributes.
ParseStatus build_tag_body(GrammarMatch match, const ParserContext& context, std::size_t depth,
                           bool self_closing, StartTagOut out) {
  ast::HtmlStartTag& tag = out.tag;
  std::size_t attribute_count = 0;
  for (GrammarMatch m : match.inner()) attribute_count += m.rule() == Rule::html_attribute;
  if (out.records != nullptr) {
    tag.attrs = ast::AttrList::with_room(*out.records, attribute_count);
  } else {
    tag.attrs.reserve(attribute_count);
  }
  bool have_name = false;
  bool loop_attribute = false;  // a "z-for" key, which introduces variables on any tag
  AttributeBuilder attributes(context, depth, out.slots, out.records);
  ArenaList<ast::Comment> comments;  // kept by the tag once there are any
  for (GrammarMatch m : match.inner()) {
    if (is_spacing(m.rule())) {
      // Plain white space has no inner matches, so no comments.
      if (!m.is_leaf()) ZELVO_TRY_VOID(grammar::collect_comments(context, m.inner(), comments));
      continue;
    }
    if (!have_name) {
      if (self_closing) {
        ZELVO_TRY_VOID(expect_rule(m, Rule::html_tag_name));
      } else {
        ZELVO_TRY_VOID(expect_tag_name(m));
      }
      ast::Token name;
      ZELVO_TRY_VOID(set_token_for_pair(context, m, name));
      ZELVO_TRY_VOID(check_reserved_name(context, m, name));
      tag.set_name(name);
      note_kept_whole(tag.name_storage(), context);
      have_name = true;
      continue;
    }
    ast::HtmlAttr& attr = tag.attrs.emplace_back();
    ZELVO_TRY_VOID(attributes.build(m, attr));
    loop_attribute = loop_attribute || attr.key_text() == "z-for";
  }
  if (!have_name) {
    return fail(match_error(context, match,
                            self_closing ? "html_self_closing_tag should contain html_tag_name"
                                         : "html_start_tag should contain html_tag_name"));
  }
  // (A new tag has none: an empty list would only be moved to be dropped.)
  if (!comments.empty()) {
    comments.settle(out.records);
    tag.make_extras_in(out.records).comments = std::move(comments);
  }
  tag.is_self_closing = self_closing;
  // Only "z-" tags and the attribute "z-for" introduce variables or refuse
  // attributes here: every other tag introduces none.
  const std::string_view name = tag.name_text();
  if (loop_attribute || starts_with_z_prefix(name)) {
    ZELVO_TRY(std::vector<ast::Token> introduced,
              collect_introduced_variables(tag.token, name, tag.attrs, context, out.records));
    out.introduced = ArenaList<ast::Token>::placed(out.records, introduced);
  }
  if (!context.foreign_spans->empty()) {
    ZELVO_TRY(std::vector<ast::ForeignSourcePart> parts,
              collect_tag_foreign_parts(context, tag, self_closing));
    if (!parts.empty()) tag.make_extras_in(out.records);
    tag.set_foreign_parts(ArenaList<ast::ForeignSourcePart>::placed(out.records, parts));
  }
  return {};
}

std::size_t total_comments(const ast::HtmlStartTag& tag) {
  std::size_t n = tag.extras_or_null() != nullptr ? tag.comments().size() : 0;
  for (const ast::HtmlAttr& a : tag.attrs) {
    if (a.extras_or_null() != nullptr) [[unlikely]] n += a.comments().size();
  }
  return n;
}

// The comments of the spacing `m` of an end tag, added to the tag's (which
// keeps none while there are none; made in `records` when given).
ParseStatus collect_end_tag_comments(const ParserContext& context, GrammarMatch m,
                                     ast::HtmlEndTag& tag, Arena* records) {
  ArenaList<ast::Comment> found;
  ZELVO_TRY_VOID(grammar::collect_comments(context, m.inner(), found));
  if (found.empty()) return {};
  ArenaList<ast::Comment>& comments = tag.make_extras_in(records).comments;
  if (comments.empty()) {
    found.settle(records);
    comments = std::move(found);
  } else {
    append_copies(comments, found);
  }
  return {};
}

// Room on the stack for the used variables that a node gathers.
struct UsesRoom {
  alignas(std::max_align_t) std::byte room[1024];
  std::pmr::monotonic_buffer_resource memory{room, sizeof room};
};

// The attributes' used variables without those named in `introduced` (the
// normalised names of the variables the node introduces), appended to `out`.
void attribute_uses(const ast::HtmlStartTag& tag, const NameList& introduced,
                    std::pmr::vector<ast::Token>& out) {
  for (const ast::HtmlAttr& a : tag.attrs) append_without(out, a.used_variables, introduced);
}

// The attributes' used variables without those the node introduces, in the
// store.
ast::TokenList attribute_uses_in_store(const ast::HtmlStartTag& tag,
                                       std::span<const ast::Token> introduced,
                                       TokenStore& store) {
  UsesRoom room;
  std::pmr::vector<ast::Token> used(&room.memory);
  attribute_uses(tag, introduced_names(introduced), used);
  return store.append(used);
}

// Whether `used` holds a name of `introduced` (normalised names).
bool uses_introduced(std::span<const ast::Token> used, const NameList& introduced) {
  std::string buffer;
  for (const ast::Token& t : used) {
    if (introduced.contains(normalized_view(t.content, buffer))) return true;
  }
  return false;
}

// `head` followed by the attributes' used variables, for a node that
// introduces no variable: the run goes on into the store, with no list between.
ast::TokenList extend_with_attribute_uses(ast::TokenList head, const ast::HtmlStartTag& tag,
                                          TokenStore& store) {
  for (const ast::HtmlAttr& a : tag.attrs) {
    if (!a.used_variables.empty()) head = store.extend(head, a.used_variables);
  }
  return head;
}

// The used variables of a node: those of its body, then those of its
// attributes, without the variables the node introduces. The body's run goes
// on into the store unless the node drops some of it.
ast::TokenList node_uses(const ast::HtmlStartTag& tag, const ast::TokenList& body_used,
                         std::span<const ast::Token> introduced, TokenStore& store) {
  if (introduced.empty()) return extend_with_attribute_uses(body_used.view(), tag, store);
  const NameList names = introduced_names(introduced);
  UsesRoom room;
  std::pmr::vector<ast::Token> used(&room.memory);
  if (!uses_introduced(body_used, names)) {
    attribute_uses(tag, names, used);
    return store.extend(body_used, used);
  }
  append_without(used, body_used, names);
  attribute_uses(tag, names, used);
  return store.append(used);
}

// The used variables of a self-closing node: its attributes', without those
// it introduces.
ast::TokenList self_closing_uses(const ast::NodeSelfClosing& node, TokenStore& store) {
  return node.introduced_variables().empty()
             ? extend_with_attribute_uses({}, node.start_tag, store)
             : attribute_uses_in_store(node.start_tag, node.introduced_variables(), store);
}

}  // namespace

ParseStatus build_start_tag(GrammarMatch match, const ParserContext& context, std::size_t depth,
                            bool self_closing, StartTagOut out) {
  ZELVO_TRY_VOID(set_token_for_pair(context, match, out.tag.token));
  return build_tag_body(match, context, depth, self_closing, out);
}

std::string_view start_tag_name_ahead(GrammarMatch match) {
  for (GrammarMatch m : match.inner()) {
    if (!is_spacing(m.rule())) return m.text();
  }
  return {};
}

ParseStatus build_end_tag(GrammarMatch match, const ParserContext& context, ast::HtmlEndTag& tag,
                          Arena* records) {
  ZELVO_TRY_VOID(set_token_for_pair(context, match, tag.token));
  const auto rule = [&] { return rule_name(match.rule()); };
  bool have_name = false;
  for (GrammarMatch m : match.inner()) {
    if (is_spacing(m.rule())) {
      // Plain white space has no inner matches, so no comments.
      if (!m.is_leaf()) [[unlikely]] ZELVO_TRY_VOID(collect_end_tag_comments(context, m, tag, records));
      continue;
    }
    if (have_name) {
      return fail(match_error(context, m, std::string(rule()) + " must not contain any attributes"));
    }
    ZELVO_TRY_VOID(expect_tag_name(m));
    ast::Token name;
    ZELVO_TRY_VOID(set_token_for_pair(context, m, name));
    ZELVO_TRY_VOID(check_reserved_name(context, m, name));
    tag.set_name(name);
    note_kept_whole(tag.name_storage(), context);
    have_name = true;
  }
  if (!have_name) {
    return fail(match_error(context, match, std::string(rule()) + " should contain tag name"));
  }
  return {};
}

void gather_node_with_body(ast::NodeWithBody& node, TokenStore& store, Arena* records) {
  const ast::HtmlStartTag& start = node.start_tag;
  if (const std::size_t n = node.body.comments().size() +
                            (node.end_tag.extras_or_null() != nullptr ? node.end_tag.comments().size() : 0) +
                            total_comments(start);
      n != 0) {
    ArenaList<ast::Comment>& comments = node.make_extras_in(records).comments;
    comments = list_with_room<ast::Comment>(records, n);
    append_copies(comments, node.body.comments());
    append_copies(comments, node.end_tag.comments());
    for (const ast::HtmlAttr& a : start.attrs) append_copies(comments, a.comments());
    append_copies(comments, start.comments());
  }
  node.place_used_variables(
      node_uses(start, node.body.used_variables, node.introduced_variables(), store), records);
}

void gather_self_closing(ast::NodeSelfClosing& node, TokenStore& store, Arena* records) {
  const ast::HtmlStartTag& start = node.start_tag;
  if (const std::size_t n = total_comments(start); n != 0) {
    ArenaList<ast::Comment>& comments = node.extras.make_in(records).comments;
    comments = list_with_room<ast::Comment>(records, n);
    append_copies(comments, start.comments());
    for (const ast::HtmlAttr& a : start.attrs) append_copies(comments, a.comments());
  }
  node.place_used_variables(self_closing_uses(node, store), records);
}

void gather_void_element(ast::NodeSelfClosing& node, TokenStore& store, Arena* records) {
  if (const ArenaList<ast::Comment>& comments = node.start_tag.comments(); !comments.empty()) {
    ArenaList<ast::Comment>& own = node.extras.make_in(records).comments;
    own = list_with_room<ast::Comment>(records, comments.size());
    append_copies(own, comments);
  }
  node.place_used_variables(self_closing_uses(node, store), records);
}

}  // namespace zelvo::parser::detail
