/*
 * Reduces start tags, attributes and Python texts to values that can be compared, leaving out
 * layout that does not matter. project_start_tag checks the tag's tokens against the source, sends
 * each attribute through project_attribute and then records the order of attributes and comments.
 * project_attribute picks a form for the value: Python goes through the memo, and a nested
 * template goes through project_nested_template, which builds a whole projection of its own with
 * the same memo. Results hold views of the source and pointers into the memo, so both must outlive
 * them. The first failure ends the call.
 */
#include "template_format/value_projection.h"

#include <algorithm>
#include <string>

#include "common/line_endings.h"
#include "common/sorting.h"
#include "common/ascii.h"
#include "common/stack_guard.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "python_syntax/comparable.h"
#include "template_format/layout.h"
#include "python_syntax/python_expression.h"
#include "python_syntax/tokens.h"
#include "template_ast/debug_text.h"

namespace zelvo::template_format {
namespace {

ProjectionError python_failed(std::string_view what, std::string message) {
  ProjectionError e;
  e.kind = ProjectionError::Kind::PythonFailed;
  e.what = what;
  e.message = std::move(message);
  return e;
}

// `<kind>:<text>` of a neighbouring token, quoted, inside `Some(...)`.
void append_neighbour(std::string& out, std::string_view text, const python::Token* t) {
  // A null token means the comment has no significant token on that side.
  if (!t) {
    out += "None";
    return;
  }
  std::string form(python::token_kind_name(t->kind));
  form += ':';
  form += t->text(text);
  out += "Some(";
  ast::write_debug(out, std::string_view(form));
  out += ')';
}

bool has_line_break(std::string_view s) { return find_line_break(s) != std::string_view::npos; }

// A wrapped loop clause: the clause as the generator expression `(None for <clause>\n)`.
std::string loop_clause_expression(std::string_view clause) {
  // The line break before the closing parenthesis matters when the clause ends in a comment: on
  // the same line, the parenthesis would become part of that comment. The clause "x in xs" becomes
  // "(None for x in xs\n)".
  std::string text = "(None for ";
  text += clause;
  text += "\n)";
  return text;
}

}  // namespace

// Called once checked_text has refused a token, to find out why: it repeats the range and boundary
// tests, and when those pass the text itself must differ.
ProjectionError token_check_failure(std::string_view source, const ast::Token& token, std::string_view what) {
  const std::uint64_t start = token.start_index;
  const std::uint64_t end = token.end_index;
  ProjectionError e;
  e.what = what;
  e.start = start;
  e.end = end;
  // The order of the tests matters: the boundaries are looked up only once both offsets are known
  // to lie within the source. With a 10-byte source, a token at 4 to 12 is an InvalidSpan, while
  // one at 4 to 8 on character boundaries but with other text is a TokenMismatch.
  if (start > end || end > source.size() || !utf8::is_boundary(source, start) ||
      !utf8::is_boundary(source, end)) {
    e.kind = ProjectionError::Kind::InvalidSpan;
    e.source_length = source.size();
  } else {
    e.kind = ProjectionError::Kind::TokenMismatch;
  }
  return e;
}

Result<void, ProjectionError> check_token(std::string_view source, const ast::Token& token,
                                          std::string_view what) {
  ZELVO_TRY_VOID(checked_text(source, token, what));
  return {};
}

// ---- Python values ------------------------------------------------------------------

ProjectionResult<PythonValue> project_python_expression(std::string_view text, std::string_view what) {
  auto parsed = python::parse_python_expression(text);
  if (!parsed.ok()) return fail(python_failed(what, python::display(parsed.error())));
  auto comparable = python::make_comparable(*parsed->expr);
  if (!comparable.ok()) return fail(python_failed(what, comparable.error().message));

  PythonValue value;
  value.syntax = comparable->text();

  // The nearest significant token before and after every comment, found in
  // one sweep each way.
  const std::vector<python::Token>& tokens = parsed->tokens;
  std::vector<std::size_t> comment_at;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == python::TokenKind::Comment) comment_at.push_back(i);
  }
  // Without comments the syntax alone is the projection, and both sweeps are skipped.
  if (comment_at.empty()) return value;
  std::vector<const python::Token*> next_of(comment_at.size(), nullptr);
  {
    const python::Token* next = nullptr;
    // Here c counts the comments not yet reached, so the sweep fills next_of from its last slot to
    // its first. The slot is written before next is updated, so a comment gets only a token that
    // lies after it.
    std::size_t c = comment_at.size();
    for (std::size_t i = tokens.size(); i-- > 0;) {
      if (c > 0 && comment_at[c - 1] == i) next_of[--c] = next;
      if (!python::is_trivia(tokens[i].kind)) next = &tokens[i];
    }
  }
  const python::Token* prev = nullptr;
  std::size_t c = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const python::Token& t = tokens[i];
    if (c < comment_at.size() && comment_at[c] == i) {
      std::string_view body = t.text(text);
      // The hash sign and the white space around the body are dropped, so "#x" and "#  x " give
      // the same key.
      if (!body.empty() && body.front() == '#') body.remove_prefix(1);
      body = unicode::trim_white_space(body);
      // In "(a # x\n+ b)" only a space lies between "a" and the comment, so this is true. With a
      // line break between them it is false, as it is for a comment that has no token before it.
      const bool same_line =
          prev && !has_line_break(text.substr(prev->range.end, t.range.start - prev->range.end));
      std::string key(body);
      key += '|';
      append_neighbour(key, text, prev);
      key += same_line ? "|true|" : "|false|";
      append_neighbour(key, text, next_of[c]);
      value.comments.push_back(std::move(key));
      ++c;
    }
    // Updated after the comment has been handled, so that prev is a token strictly before it.
    if (!python::is_trivia(t.kind)) prev = &t;
  }
  return value;
}

// The lookup ignores what, which serves only to name a failure. A failed projection returns before
// the insertion, so nothing is stored for it.
ProjectionResult<PythonProjectionMemo::Entry*> PythonProjectionMemo::entry(std::string_view text,
                                                                           std::string_view what) {
  auto found = entries_.find(text);
  if (found != entries_.end()) return &found->second;
  ZELVO_TRY(PythonValue value, project_python_expression(text, what));
  // The key is an owned copy, since the text may be a temporary, as the wrapped loop clause is. An
  // unordered_map keeps its elements in place when it grows, so pointers handed out earlier stay
  // valid through later insertions.
  return &entries_.emplace(std::string(text), Entry{std::move(value), {}, false}).first->second;
}

ProjectionResult<const PythonValue*> PythonProjectionMemo::project(std::string_view text, std::string_view what) {
  ZELVO_TRY(Entry * e, entry(text, what));
  return &e->value;
}

ProjectionResult<const std::string*> PythonProjectionMemo::line(std::string_view text, std::string_view what) {
  ZELVO_TRY(Entry * e, entry(text, what));
  // The line is built on first request; has_line records that, so callers that only project never
  // pay for it.
  if (!e->has_line) {
    e->line = python_value_line(e->value);
    e->has_line = true;
  }
  return &e->line;
}

// ---- template-valued attributes ------------------------------------------------------

TemplateValueParts split_template_attribute_value(std::string_view text) {
  std::size_t lead = 0;
  while (lead < text.size() && is_layout_space(text[lead])) ++lead;
  // The bound leaves out the leading run, so a text of white space only is not counted twice:
  // trail stays 0 and the core is empty.
  std::size_t trail = 0;
  while (trail < text.size() - lead && is_layout_space(text[text.size() - 1 - trail])) ++trail;
  const std::string_view core = text.substr(lead, text.size() - lead - trail);
  // Five is the length of "<></>", whose nested text is empty. The size test must come first,
  // because for a core of just "<>" the subtraction of 3 would wrap around.
  if (core.size() >= 5 && core.substr(0, 2) == "<>" && core.substr(core.size() - 3) == "</>") {
    // For " <>a</> " lead and trail are both 1, which gives the prefix " <>", the nested text "a"
    // and the suffix "</> ". The outer white space stays in the prefix and suffix, so the three
    // parts always join up to the input.
    return {text.substr(0, lead + 2), core.substr(2, core.size() - 5), text.substr(text.size() - trail - 3)};
  }
  return {text.substr(0, 0), text, text.substr(text.size())};
}

ProjectionResult<DocumentProjection> project_nested_template(std::string_view text, PythonProjectionMemo* memo) {
  // Nested templates recurse through the projection of their attributes; the
  // parser bounds how deep such values nest, and the stack guard keeps a
  // thread with a small stack safe whatever that bound is. The guard is this
  // call's own: it measures the stack the call itself stands on.
  StackGuard stack;
  if (!stack.has_room()) {
    ProjectionError e;
    e.kind = ProjectionError::Kind::ParseFailed;
    e.message = "Parse error: template-valued attributes are nested too deeply";
    return fail(std::move(e));
  }
  return build_contract_projection(text, ast::ParseOptions{}, memo);
}

// ---- attributes and start tags --------------------------------------------------------

ProjectionResult<AttrProjection> project_attribute(std::string_view source, std::string_view tag_name,
                                                   const ast::HtmlAttr& attr, PythonProjectionMemo& memo) {
  ZELVO_TRY_VOID(check_token(source, attr.token, "attribute"));
  ZELVO_TRY(const std::string_view key, checked_text(source, attr.key(), "attribute key"));
  if (attr.value) ZELVO_TRY_VOID(check_token(source, *attr.value, "attribute value"));
  const std::optional<ast::Token> inner_token = attr.inner_value();
  std::string_view inner;
  if (inner_token) {
    ZELVO_TRY(inner, checked_text(source, *inner_token, "attribute inner value"));
  }

  AttrProjection out;
  out.key = key;
  out.kind = attr.kind;
  out.quote_char = attr.quote_char;

  if (!inner_token) {
    out.value = NoValue{};
    return out;
  }
  // The order of the branches decides the form. Foreign parts come first, so a value that has them
  // is compared byte for byte even under a key that otherwise means Python.
  if (!attr.foreign_parts().empty()) {
    out.value = ExactValue{inner};
  } else if (ascii::iequals(key, "z-for") ||
             (ascii::iequals(tag_name, "z-for") && ascii::iequals(key, "each"))) {
    // This must precede the Expression branch: "x in xs" alone would parse as a membership test.
    // The memo is keyed by the wrapped text, so the clause never shares an entry with an
    // expression of the same spelling.
    ZELVO_TRY(const PythonValue* v, memo.project(loop_clause_expression(inner), kForClause));
    out.value = PythonValueRef{v};
  } else if (ascii::iequals(tag_name, "z-fill") && ascii::iequals(key, "data") && attr.fill_data_pattern()) {
    // The names are copied, and the fields keep the order of the pattern. A data attribute without
    // a pattern falls through to the branches below.
    const ast::FillDataPattern& p = **attr.fill_data_pattern();
    FillDataValue v;
    if (p.whole) v.whole = std::string(std::string_view(p.whole->content));
    for (const ast::FillDataField& f : p.fields) {
      v.fields.emplace_back(std::string(std::string_view(f.source.content)),
                            std::string(std::string_view(f.target.content)));
    }
    if (p.rest) v.rest = std::string(std::string_view(p.rest->content));
    out.value = std::move(v);
  } else if (attr.kind == ast::HtmlAttrKind::Expression || ascii::iequals(key, "#z-key")) {
    ZELVO_TRY(const PythonValue* v, memo.project(inner, kAttributeExpression));
    out.value = PythonValueRef{v};
  } else if (attr.kind == ast::HtmlAttrKind::Template) {
    const TemplateValueParts parts = split_template_attribute_value(inner);
    ZELVO_TRY(DocumentProjection doc, project_nested_template(parts.nested, &memo));
    // The nested projection views parts.nested, which is a slice of the source, so it needs no
    // text of its own.
    out.value = TemplateValue{parts.prefix, Box<DocumentProjection>(std::move(doc)), parts.suffix};
  } else {
    out.value = ExactValue{inner};
  }
  return out;
}

ProjectionResult<StartTagProjection> project_start_tag(std::string_view source, const ast::HtmlStartTag& tag,
                                                       PythonProjectionMemo& memo, DocumentProjection& doc) {
  ZELVO_TRY(const std::string_view whole, checked_text(source, tag.token, "start tag"));
  ZELVO_TRY(const std::string_view name, checked_text(source, tag.name(), "start tag name"));

  StartTagProjection out;
  out.name = name;
  // The tag owns a contiguous run of doc.attrs from here. Nested templates fill their own
  // DocumentProjection, so their attributes cannot land inside the run. A failure part way leaves
  // the attributes already appended in doc.
  out.first_attr = static_cast<std::uint32_t>(doc.attrs.size());
  out.attr_count = static_cast<std::uint32_t>(tag.attrs.size());
  for (const ast::HtmlAttr& attr : tag.attrs) {
    ZELVO_TRY(AttrProjection a, project_attribute(source, out.name, attr, memo));
    doc.attrs.push_back(std::move(a));
  }
  // Taken only after the loop, since appending can move the table.
  const AttrProjection* attrs = doc.attrs.data() + out.first_attr;
  out.first_item = static_cast<std::uint32_t>(doc.start_tag_items.size());

  // Attributes follow one another in the source, so the one attribute that
  // could hold a comment is the last one starting at or before it; if they do
  // not, every attribute is asked.
  const bool attrs_in_order =
      std::is_sorted(tag.attrs.begin(), tag.attrs.end(), [](const ast::HtmlAttr& a, const ast::HtmlAttr& b) {
        return a.token.start_index < b.token.start_index;
      });
  if (tag.comments().empty() && attrs_in_order) {  // the common case: the attributes in their order
    for (std::uint32_t i = 0; i < out.attr_count; ++i) {
      doc.start_tag_items.push_back({StartTagItem::Kind::Attr, attrs[i].key});
    }
    out.item_count = out.attr_count;
    out.is_self_closing = tag.is_self_closing;
    // With foreign parts the full bytes of the tag are kept as well, so even a change in its
    // spacing shows.
    if (!tag.foreign_parts().empty()) out.foreign_source = whole;
    return out;
  }
  struct Entry {
    std::uint64_t start;
    StartTagItem item;
  };
  std::vector<Entry> entries;
  entries.reserve(tag.attrs.size() + tag.comments().size());
  for (std::size_t i = 0; i < tag.attrs.size(); ++i) {
    entries.push_back({tag.attrs[i].token.start_index, {StartTagItem::Kind::Attr, attrs[i].key}});
  }
  for (const ast::Comment& c : tag.comments()) {
    ZELVO_TRY(const std::string_view comment, checked_text(source, c.token, "start tag comment"));
    const std::uint64_t cs = c.token.start_index;
    const std::uint64_t ce = c.token.end_index;
    // A comment within an attribute's span already belongs to that attribute: with the attribute
    // at 5 to 20, a comment at 8 to 14 is skipped, and one at 21 to 30 becomes an item.
    const auto inside = [&](const ast::HtmlAttr& a) { return a.token.start_index <= cs && ce <= a.token.end_index; };
    bool in_attribute = false;
    if (attrs_in_order) {
      // Finds the first attribute starting after the comment; the one before it is the candidate.
      // With starts 5 and 22 and a comment at 8, that is the attribute at 5. If the search stops
      // at the beginning, no attribute starts early enough.
      auto it = std::upper_bound(tag.attrs.begin(), tag.attrs.end(), cs,
                                 [](std::uint64_t s, const ast::HtmlAttr& a) { return s < a.token.start_index; });
      in_attribute = it != tag.attrs.begin() && inside(*std::prev(it));
    } else {
      in_attribute = std::any_of(tag.attrs.begin(), tag.attrs.end(), inside);
    }
    if (in_attribute) continue;
    entries.push_back({cs, {StartTagItem::Kind::Comment, comment}});
  }
  // Comments were entered after all attributes, so sorting by start puts them in their source
  // places. The run in doc.attrs keeps the tag's own order.
  stable_sort_unless_sorted(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
  for (Entry& e : entries) doc.start_tag_items.push_back(e.item);
  // Counted from the entries, because comments inside attributes were left out.
  out.item_count = static_cast<std::uint32_t>(entries.size());

  out.is_self_closing = tag.is_self_closing;
  if (!tag.foreign_parts().empty()) out.foreign_source = whole;
  return out;
}

}  // namespace zelvo::template_format
