// Attribute nodes, foreign source pieces and the shared small builders.
#include <algorithm>
#include <unordered_set>

#include "common/unicode.h"
#include "common/utf8.h"
#include "template_compiler/lowering.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

namespace {

// Names are short: a plain loop beats a search for four bytes.
bool needs_escaping(std::string_view text) {
  // A name without any of these bytes can stand between quotes as it is. One that holds them must
  // go out as a Literal, whose text the back-end escapes.
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Serves the error messages: 12 and 20 read "12..20".
std::string range_text(std::uint64_t start, std::uint64_t end) {
  return std::to_string(start) + ".." + std::to_string(end);
}

// The part tuples of a template attribute's foreign parts that lie inside the
// template text of its value, and the start of that text.
void append_template_parts(const ast::HtmlAttr& attr, CodeNodes& args) {
  // Dereferenced without a test: build_attribute_node makes sure of the inner value before it
  // calls here.
  const ast::Token inner = *attr.inner_value();
  std::uint64_t low = inner.start_index;
  std::uint64_t high = inner.end_index;
  // The slice counts from the start of the inner content, while tokens count from the start of the
  // source. With the inner value at 40 and a slice of 2..9, the bounds become 42 and 49.
  if (auto slice = parser::strip_fragment_delimiters(inner.content)) {
    low = inner.start_index + slice->start;
    high = inner.start_index + slice->end;
  }
  CodeNodes parts;
  for (const ast::ForeignSourcePart& part : attr.foreign_parts()) {
    // A part that crosses either bound is left out whole; one that just touches a bound, such as a
    // part starting at low, stays.
    if (part.token.start_index < low || part.token.end_index > high) continue;
    parts.push_back(CodeNode::tuple(make_nodes(CodeNode::integer(part.token.start_index),
                                     CodeNode::integer(part.token.end_index),
                                     name_node(part.provider), CodeNode::integer(part.ordinal),
                                     CodeNode::boolean(part.may_control_body))));
  }
  // Pushed even when no part lies inside, so the call gains exactly two arguments and the start
  // offset keeps its position.
  args.push_back(CodeNode::tuple(std::move(parts)));
  args.push_back(CodeNode::integer(low));
}

// The order of the tests matters: a fill-data pattern wins over the attribute's kind, and a
// template value is settled before the rule that turns an empty value into true.
CodeNode attribute_value_node(const ast::HtmlAttr& attr) {
  if (attr.fill_data_pattern()) {
    const ast::FillDataPattern& pattern = **attr.fill_data_pattern();
    if (pattern.whole) return CodeNode::literal(unicode::nfkc(pattern.whole->content));
    CodeNodes fields;
    fields.reserve(pattern.fields.size());
    for (const ast::FillDataField& field : pattern.fields) {
      // The source name stays as written, while the target is NFKC-normalized, the same form
      // unique_normalized_names gives to names. A target spelled with the ligature "ﬁ" therefore
      // becomes plain "fi".
      fields.push_back(CodeNode::tuple(make_nodes(CodeNode::literal(field.source.content),
                                        CodeNode::literal(unicode::nfkc(field.target.content)))));
    }
    return CodeNode::call(
        "FillDataBinding",
        make_nodes(CodeNode::tuple(std::move(fields)),
         CodeNode::literal(pattern.rest ? unicode::nfkc(pattern.rest->content) : std::string())));
  }
  if (attr.kind == ast::HtmlAttrKind::Template) {
    // A template attribute without a value is empty text here, not the boolean true that other
    // kinds get below.
    if (!attr.inner_value()) return CodeNode::literal(std::string());
    std::string_view inner = attr.inner_value()->content;
    // append_template_parts strips the same delimiters to find its start offset. The two must stay
    // in step, or that offset no longer points at the first byte of this text.
    if (auto slice = parser::strip_fragment_delimiters(inner)) {
      return CodeNode::literal(std::string(slice->inner));
    }
    return CodeNode::literal(inner);
  }
  // A bare key and a key with an empty value give the same node, the boolean true.
  if (!attr.inner_value() || attr.inner_value()->content.empty()) return CodeNode::boolean(true);
  return CodeNode::literal(attr.inner_value()->content);
}

}  // namespace

CodeNode range_node(std::uint64_t start, std::uint64_t end) { return CodeNode::int_pair(start, end); }

// The one place that chooses between the two forms of a name. A Quoted node made elsewhere from
// template text would bypass the escaping.
CodeNode name_node(std::string_view text) {
  if (needs_escaping(text)) return CodeNode::literal(text);
  return CodeNode::quoted(std::string(text));
}

// Keeps order and duplicates; callers that need each name once remove the repeats first.
CodeNode names_tuple(std::vector<std::string> names) {
  CodeNodes items;
  items.reserve(names.size());
  for (std::string& n : names) items.push_back(name_node(std::move(n)));
  return CodeNode::tuple(std::move(items));
}

// Keeps body lists merged: "<b" followed by ">" leaves one literal "<b>". A Literal never joins a
// Quoted node. Argument lists must use push_back instead, since a key literal followed by a value
// literal would be fused into one argument here.
void emit(CodeNodes& out, CodeNode node) {
  if (!out.empty()) {
    CodeNode& last = out.back();
    if (auto* text = std::get_if<CodeNode::Literal>(&node.value)) {
      if (auto* prev = std::get_if<CodeNode::Literal>(&last.value)) {
        prev->text += text->text;
        return;
      }
    } else if (auto* name = std::get_if<CodeNode::Quoted>(&node.value)) {
      if (auto* prev = std::get_if<CodeNode::Quoted>(&last.value)) {
        prev->text += name->text;
        return;
      }
    }
  }
  out.push_back(std::move(node));
}

std::vector<std::string> unique_normalized_names(std::span<const ast::Token> tokens) {
  std::vector<std::string> names;
  names.reserve(tokens.size());
  // Lists are short: a linear search serves them, a set the long ones.
  constexpr std::size_t kLinearLimit = 16;
  std::unordered_set<std::string> seen;
  for (const ast::Token& token : tokens) {
    // Names are compared after normalization, so two spellings with the same NFKC form count as
    // one, at the place of the first.
    std::string name = unicode::nfkc(token.content);
    bool fresh;
    if (names.size() < kLinearLimit) {
      fresh = std::find(names.begin(), names.end(), name) == names.end();
    } else {
      // Runs once, when 16 names are already held: the set takes them all over and is never empty
      // afterwards.
      if (seen.empty()) seen.insert(names.begin(), names.end());
      // The set stores its own copy, which leaves the name free to be moved into the list below.
      fresh = seen.insert(name).second;
    }
    if (fresh) names.push_back(std::move(name));
  }
  return names;
}

CodeNode lower_foreign_part(const ast::ForeignSourcePart& part) {
  return CodeNode::call(
      "ForeignNode",
      make_nodes(source_node(), range_node(part.token.start_index, part.token.end_index),
       name_node(part.provider), CodeNode::integer(part.ordinal),
       CodeNode::literal(part.token.content), CodeNode::boolean(part.may_control_body)));
}

Result<CodeNode> build_attribute_node(std::string_view kind, const ast::HtmlAttr& attr) {
  CodeNodes used;
  used.reserve(attr.used_variables.size());
  // Used names go out as written, with repeats; only the enclosing tag's list is normalized and
  // made unique.
  for (const ast::Token& t : attr.used_variables) used.push_back(name_node(t.content));
  CodeNode value = attribute_value_node(attr);

  CodeNodes args;
  // Five fixed arguments, plus the two that append_template_parts may add.
  args.reserve(7);
  args.push_back(source_node());
  args.push_back(range_node(attr.token.start_index, attr.token.end_index));
  args.push_back(CodeNode::literal(attr.key_text()));
  args.push_back(std::move(value));
  args.push_back(CodeNode::tuple(std::move(used)));
  if (attr.kind == ast::HtmlAttrKind::Template && !attr.foreign_parts().empty()) {
    if (!attr.inner_value()) {
      return fail(Error::internal("a template attribute always has an inner value"));
    }
    append_template_parts(attr, args);
  }
  return CodeNode::call(std::string(kind), std::move(args));
}

Result<CodeNode> lower_attribute(const ast::HtmlAttr& attr) {
  switch (attr.kind) {
    case ast::HtmlAttrKind::Template:
      return build_attribute_node("TemplateHtmlAttr", attr);
    case ast::HtmlAttrKind::Expression:
      return build_attribute_node("ExprHtmlAttr", attr);
    // Callers must take metadata attributes out beforehand, as lower_attributes does when given a
    // list for them.
    case ast::HtmlAttrKind::Meta:
      return fail(Error::value("Internal error: '#z-*' attribute '" + std::string(attr.key_text()) +
                                      "' reached ordinary attribute compilation"));
    case ast::HtmlAttrKind::Static:
      break;
  }
  if (attr.foreign_parts().empty()) return build_attribute_node("StaticHtmlAttr", attr);
  if (!attr.inner_value()) {
    return fail(Error::value("Internal error: foreign attribute '" + std::string(attr.key_text()) +
                                    "' has no value"));
  }
  std::vector<const ast::ForeignSourcePart*> parts;
  parts.reserve(attr.foreign_parts().size());
  for (const ast::ForeignSourcePart& p : attr.foreign_parts()) parts.push_back(&p);
  CodeNodes pieces;
  // The pieces take the place of the single value: literals and ForeignNode calls in source order.
  ZELVO_TRY_VOID(lower_foreign_pieces(*attr.inner_value(), parts, pieces));
  CodeNodes args;
  args.reserve(5);
  args.push_back(source_node());
  args.push_back(range_node(attr.token.start_index, attr.token.end_index));
  args.push_back(CodeNode::literal(attr.key_text()));
  args.push_back(CodeNode::tuple(std::move(pieces)));
  // The used-names position, kept as an empty tuple so that the arguments line up with those of
  // the other attribute nodes.
  args.push_back(CodeNode::tuple(CodeNodes()));
  return CodeNode::call("ForeignHtmlAttr", std::move(args));
}

Status lower_attributes(const TagNode& node, CodeNodes& nodes,
                               std::vector<const ast::HtmlAttr*>* meta) {
  Status status;
  // A wrapper carries at most the one attribute it was made from.
  nodes.reserve(node.wrapper ? 1 : node.tag->attrs.size());
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    // The visitor cannot stop the walk, so after the first failure the remaining attributes are
    // skipped and that failure is returned.
    if (!status.ok()) return;
    if (meta && attr.kind == ast::HtmlAttrKind::Meta) {
      // Only a pointer is kept, so the list must be read while the node and its tree are alive.
      meta->push_back(&attr);
      return;
    }
    Result<CodeNode> a = lower_attribute(attr);
    if (!a.ok()) {
      status = a.take_failure();
      return;
    }
    nodes.push_back(std::move(a).value());
  });
  return status;
}

void emit_text(CodeNodes& out, std::string_view text) {
  if (!out.empty()) {
    if (auto* prev = std::get_if<CodeNode::Literal>(&out.back().value)) {
      prev->text += text;
      return;
    }
  }
  out.push_back(CodeNode::literal(std::string(text)));
}

// The reference points into the last node of the list. Finish appending before anything is pushed,
// because growth may move the nodes.
std::string& text_tail(CodeNodes& out) {
  if (!out.empty()) {
    if (auto* prev = std::get_if<CodeNode::Literal>(&out.back().value)) return prev->text;
  }
  return std::get<CodeNode::Literal>(out.emplace_back(CodeNode::literal(std::string())).value).text;
}

// Parts must be sorted by start and must not overlap. For a token at 100..130 with a part at
// 110..118, the result is a literal of bytes 0..10, the foreign node, and a literal of bytes
// 18..30.
Status lower_foreign_pieces(const ast::Token& token,
                                   std::span<const ast::ForeignSourcePart* const> parts,
                                   CodeNodes& out) {
  std::string_view content = token.content;
  const std::uint64_t base = token.start_index;
  // A cut of the token's text between two absolute offsets, both on character
  // boundaries of the text.
  auto literal = [&](std::uint64_t from, std::uint64_t to) -> Status {
    std::uint64_t a = from - base;
    std::uint64_t b = to - base;
    if (b > content.size() || !utf8::is_boundary(content, a) || !utf8::is_boundary(content, b)) {
      return fail(Error::value("Internal error: literal source range " +
                                      range_text(from, to) + " is not valid UTF-8"));
    }
    out.push_back(CodeNode::literal(content.substr(a, b - a)));
    return {};
  };

  std::uint64_t cursor = base;
  for (const ast::ForeignSourcePart* part : parts) {
    const ast::Token& t = part->token;
    // As the cursor begins at the token's start, this one test refuses parts that lie before the
    // token, overlap the previous part or come out of order. An empty part passes.
    if (t.start_index < cursor || t.end_index > token.end_index || t.end_index < t.start_index) {
      return fail(Error::value("Internal error: foreign source " +
                                      range_text(t.start_index, t.end_index) +
                                      " does not fit token " +
                                      range_text(token.start_index, token.end_index)));
    }
    // Parts that touch get no empty literal between them.
    if (t.start_index > cursor) ZELVO_TRY_VOID(literal(cursor, t.start_index));
    out.push_back(lower_foreign_part(*part));
    cursor = t.end_index;
  }
  // The text after the last part, or the whole token when there are no parts; nothing is pushed
  // when a part ends the token.
  if (cursor < token.end_index) {
    std::uint64_t a = cursor - base;
    if (!utf8::is_boundary(content, a)) {
      return fail(Error::value("Internal error: literal source range " +
                                      range_text(cursor, token.end_index) +
                                      " is not valid UTF-8"));
    }
    out.push_back(CodeNode::literal(content.substr(a)));
  }
  return {};
}

}  // namespace zelvo::compiler
