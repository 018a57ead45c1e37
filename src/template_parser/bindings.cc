// Expressions and the variables that start tags introduce: the expression parse
// step, template expressions, `<z-for>` loop clauses and `<z-fill>` data
// bindings.
#include <algorithm>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "common/utf8.h"
#include "expression_lang/language.h"
#include "safe_eval/safe_eval.h"
#include "template_parser/expression_memo.h"
#include "template_grammar/grammar.h"
#include "template_parser/builder.h"
#include "template_parser/predicates.h"
#include "template_parser/scopes.h"

namespace zelvo::parser::detail {
namespace {

using grammar::match_error;
using grammar::Rule;
using grammar::root_range_error;
using grammar::set_token_for_pair;
using grammar::token_for_pair;

// Moves a token reported relative to a separately parsed text into the root:
// offsets by the text's start (a slice of the root, it is placed by the
// root's lines).
void move_into(ast::Token& t, const ast::Token& origin) {
  t.start_index += origin.start_index;
  t.end_index += origin.start_index;
}

void move_into_value(ast::Token& t, const ast::Token& value) { move_into(t, value); }

bool is_control_flow_or_raw(std::string_view name) {
  return same(name, "z-for") || same(name, "z-raw") || same(name, "z-empty") || same(name, "z-if") ||
         same(name, "z-elif") || same(name, "z-else");
}

// A fresh answer of the language, kept in `scratch` and handed out like the
// memo's kept ones.
template <class T>
Result<const T*> keep(Result<T> fresh, std::optional<T>& scratch) {
  if (!fresh.ok()) return fresh.take_failure();
  return &scratch.emplace(std::move(fresh).value());
}

// Reads the loop clause that is the value of `attr`, which becomes an
// expression: the names its iterables and conditions use are its used
// variables, moved into the root and copied straight from the language's
// answer into `records` when given (else onto the heap). Returns the
// variables the clause binds, moved into the root. A failure leaves `attr` as
// it was.
ParseResult<std::vector<ast::Token>> read_loop_attribute(ast::HtmlAttr& attr,
                                                         const ParserContext& context,
                                                         Arena* records) {
  const std::optional<ast::Token> inner = attr.inner_value();
  const ast::Token& value = *inner;
  std::optional<lang::LoopVariables> scratch;  // (made only without a memo)
  auto extracted = context.expression_memo
                       ? context.expression_memo->extract_for_loop_variables(value.content)
                       : keep(context.language->extract_for_loop_variables(value.content), scratch);
  if (!extracted.ok()) {
    return fail(token_error(context, value, "Failed to parse 'each' attribute: " + extracted.error().message));
  }
  std::vector<ast::Token> variables = (*extracted)->variables;
  for (ast::Token& t : variables) move_into(t, value);
  NameList seen;
  for (const ast::Token& t : variables) {
    if (!seen.insert_normalized(t.content)) {
      return fail(token_error(context, t,
                              "Cannot define variable '" + std::string(t.content) +
                                  "' more than once in a '<z-for>' clause. Use a distinct name for "
                                  "each loop target."));
    }
  }
  ArenaList<ast::Token> used = ArenaList<ast::Token>::copied(records, (*extracted)->used);
  for (ast::Token& t : used) move_into(t, value);
  attr.kind = ast::HtmlAttrKind::Expression;
  attr.used_variables = std::move(used);
  return variables;
}

// A name of a data binding must be one plain Python identifier, whatever the
// template's expression language (by the parse's own Python back-end, if any).
ParseStatus check_binding_identifier(const ast::Token& name, const ParserContext& context) {
  // A plain ASCII name that is no keyword, the usual binding, is one without
  // asking the back-end: the sandbox reads such a text as that one name.
  if (auto head = sandbox::dotted_name_head(name.content);
      head && head->start == 0 && head->end == name.content.size()) {
    return {};
  }
  const lang::ExpressionLanguage& python =
      context.language != nullptr && context.language->is_python()
          ? *context.language
          : lang::language_backend(lang::HostLanguage::Python);
  const bool memo = context.expression_memo && &context.expression_memo->language() == &python;
  std::optional<lang::ParsedExpressionInfo> scratch;
  auto parsed = memo ? context.expression_memo->parse_expression(name.content)
                     : keep(python.parse_expression(name.content), scratch);
  const lang::ParsedExpressionInfo* info = parsed.ok() ? *parsed : nullptr;
  bool ok = info != nullptr && info->comments.empty() && info->assigned.empty() &&
            info->used.size() == 1 && info->used[0].content == name.content &&
            info->used[0].start_index == 0 && info->used[0].end_index == name.content.size();
  if (ok) return {};
  return fail(token_error(context, name,
                          "<z-fill> data bindings require valid Python identifiers, got " +
                              std::string(name.content) + "."));
}

// The `data` binding of a `<z-fill>`: its pattern and the variables it binds.
using DataBinding = DataBindingAnswer;

// The binding of `value`'s text, its tokens placed relative to that text (a
// failure is placed in the root). The usual text (ASCII names between
// whitespace) is read by a scan of its own; any other text takes the grammar,
// which also refuses what is no binding.
ParseResult<DataBinding> read_data_binding(const ast::Token& value, const ParserContext& context) {
  std::optional<DataBindingShape> shape = plain_data_binding_shape(value.content);
  if (!shape) shape = data_binding_shape(value.content);
  if (!shape) {
    return fail(token_error(context, value,
                            "Invalid <z-fill> data binding. Use a variable name or one-level "
                            "destructuring such as '{ root_attrs, table_attrs as "
                            "inner_table_attrs, **rest }'."));
  }
  // A token of the text in the root, where a failure is reported.
  auto placed = [&](ast::Token t) {
    move_into_value(t, value);
    return t;
  };
  DataBinding out;
  if (shape->form == DataBindingShape::Form::none) return out;
  if (shape->form == DataBindingShape::Form::identifier) {
    ast::Token& whole = shape->items.front().source;
    ZELVO_TRY_VOID(check_binding_identifier(placed(whole), context));
    out.variables.push_back(whole);
    out.pattern.whole = std::move(whole);
    return out;
  }

  NameList read;     // exact source names
  NameList defined;  // normalised targets
  const std::size_t count = shape->items.size();
  std::size_t index = 0;
  for (DataBindingItem& item : shape->items) {
    ++index;
    if (item.kind == DataBindingItem::Kind::field) {
      ast::Token& source = item.source;
      ast::Token& target = item.target;
      ZELVO_TRY_VOID(check_binding_identifier(placed(source), context));
      ZELVO_TRY_VOID(check_binding_identifier(placed(target), context));
      if (!read.insert(source.content)) {
        return fail(token_error(context, placed(source),
                                "Cannot read slot-data field '" + std::string(source.content) +
                                    "' more than once in a <z-fill> data binding."));
      }
      if (!defined.insert_normalized(target.content)) {
        return fail(token_error(context, placed(target),
                                "Cannot define variable '" + std::string(target.content) +
                                    "' more than once in a <z-fill> data binding."));
      }
      out.pattern.fields.push_back({std::move(source), std::move(target)});
    } else if (item.kind == DataBindingItem::Kind::rest) {
      ast::Token& rest = item.source;
      ZELVO_TRY_VOID(check_binding_identifier(placed(rest), context));
      if (index != count) {
        return fail(token_error(context, placed(rest),
                                "The '**rest' binding must be the last item in a <z-fill> data "
                                "binding."));
      }
      if (out.pattern.rest) {
        return fail(token_error(context, placed(rest),
                                "A <z-fill> data binding may contain only one '**rest' item."));
      }
      if (!defined.insert_normalized(rest.content)) {
        return fail(token_error(context, placed(rest),
                                "Cannot define variable '" + std::string(rest.content) +
                                    "' more than once in a <z-fill> data binding."));
      }
      out.pattern.rest = std::move(rest);
    }
  }
  out.variables.reserve(out.pattern.fields.size() + (out.pattern.rest ? 1 : 0));
  for (const ast::FillDataField& f : out.pattern.fields) out.variables.push_back(f.target);
  if (out.pattern.rest) out.variables.push_back(*out.pattern.rest);
  return out;
}

// Moves a token of the value's text into the root, its text a view of this
// value (a kept binding may have been read from an equal text elsewhere).
void place_in_value(ast::Token& t, const ast::Token& value) {
  t.content = value.content.substr(t.start_index, t.content.size());
  move_into_value(t, value);
}

// A page repeats its bindings (the same `{ price, currency as cur }` on every
// card), and a binding depends on its text alone: it is read once per
// distinct text of a parse and placed at each value.
ParseResult<DataBinding> parse_data_binding(const ast::Token& value, const ParserContext& context) {
  ExpressionMemo* memo = context.expression_memo.get();
  const DataBinding* kept = memo != nullptr ? memo->data_binding(value.content) : nullptr;
  DataBinding out;
  if (kept != nullptr) {
    out = *kept;
  } else {
    ZELVO_TRY(out, read_data_binding(value, context));
    if (memo != nullptr) memo->keep_data_binding(value.content, out);
  }
  out.pattern.token = value;
  if (out.pattern.whole) place_in_value(*out.pattern.whole, value);
  for (ast::FillDataField& f : out.pattern.fields) {
    place_in_value(f.source, value);
    place_in_value(f.target, value);
  }
  if (out.pattern.rest) place_in_value(*out.pattern.rest, value);
  for (ast::Token& t : out.variables) place_in_value(t, value);
  return out;
}

// The variables of a `<z-fill>`'s bindings; a data binding's pattern goes
// to its attribute, placed in `records` when given.
ParseResult<std::vector<ast::Token>> fill_bindings(ast::AttrList& attrs,
                                                   const ParserContext& context, Arena* records) {
  std::vector<ast::Token> data, fallback;
  for (ast::HtmlAttr& attr : attrs) {
    std::string_view key = attr.key_text();
    if (same(key, "data") && attr.inner_value()) {
      ZELVO_TRY(DataBinding binding, parse_data_binding(*attr.inner_value(), context));
      if (records != nullptr) {
        binding.pattern.fields.settle(records);
        attr.make_extras_in(records).fill_data_pattern =
            Box<ast::FillDataPattern>::in(*records, std::move(binding.pattern));
      } else {
        attr.set_fill_data_pattern(std::move(binding.pattern));
      }
      data = std::move(binding.variables);
    } else if (same(key, "fallback") && attr.inner_value()) {
      fallback.assign(1, *attr.inner_value());
    } else if (same(key, "z-bind")) {
      data.clear();
      fallback.clear();
    }
  }
  for (ast::Token& t : fallback) data.push_back(std::move(t));
  return data;
}

}  // namespace

std::optional<DataBindingShape> data_binding_shape(std::string_view text) {
  auto tree = grammar::grammar_parse(Rule::fill_data_pattern, text);
  if (!tree.ok() || tree->top_level().empty()) return std::nullopt;
  auto local = [&](GrammarMatch m) { return ast::Token(m.text(), m.start(), m.end()); };
  DataBindingShape out;
  std::optional<GrammarMatch> form;
  for (GrammarMatch m : tree->top_level().front().inner()) {
    if (m.rule() == Rule::fill_data_identifier || m.rule() == Rule::fill_data_destructure) {
      form = m;
      break;
    }
  }
  if (!form) return out;
  if (form->rule() == Rule::fill_data_identifier) {
    out.form = DataBindingShape::Form::identifier;
    out.items.push_back({DataBindingItem::Kind::field, local(*form), local(*form)});
    return out;
  }
  out.form = DataBindingShape::Form::destructure;
  for (GrammarMatch m : form->inner()) {
    DataBindingItem& item = out.items.emplace_back();
    if (m.is_leaf()) continue;
    GrammarMatch inner = m.inner().front();
    if (inner.rule() == Rule::fill_data_field) {
      auto ids = inner.inner().begin();
      if (ids == inner.inner().end()) continue;
      item.kind = DataBindingItem::Kind::field;
      item.source = local(*ids);
      item.target = ++ids != inner.inner().end() ? local(*ids) : item.source;
    } else if (inner.rule() == Rule::fill_data_rest && !inner.is_leaf()) {
      item.kind = DataBindingItem::Kind::rest;
      item.source = local(inner.inner().front());
    }
  }
  return out;
}

std::optional<DataBindingShape> plain_data_binding_shape(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto spaces = [&] {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  // An ASCII name at `i` that no other byte continues (a byte past ASCII
  // may, and takes the grammar).
  auto name = [&](ast::Token& out) {
    const std::size_t start = i;
    if (i == n || !(ascii::is_letter(text[i]) || text[i] == '_')) return false;
    while (i < n && (ascii::is_letter(text[i]) || ascii::is_digit(text[i]) || text[i] == '_')) ++i;
    if (i < n && static_cast<unsigned char>(text[i]) >= 0x80) return false;
    out = ast::Token(text.substr(start, i - start), start, i);
    return true;
  };
  DataBindingShape out;
  spaces();
  if (i < n && text[i] != '{') {
    out.form = DataBindingShape::Form::identifier;
    DataBindingItem& item = out.items.emplace_back();
    item.kind = DataBindingItem::Kind::field;
    if (!name(item.source)) return std::nullopt;
    item.target = item.source;
  } else {
    if (i == n) return std::nullopt;
    out.form = DataBindingShape::Form::destructure;
    out.items.reserve(8);
    ++i;
    spaces();
    for (;;) {
      DataBindingItem& item = out.items.emplace_back();
      if (text.substr(i, 2) == "**") {
        i += 2;
        spaces();
        item.kind = DataBindingItem::Kind::rest;
        if (!name(item.source)) return std::nullopt;
      } else {
        item.kind = DataBindingItem::Kind::field;
        if (!name(item.source)) return std::nullopt;
        item.target = item.source;
        // " as target", taken whole or not at all.
        const std::size_t after = i;
        spaces();
        if (i != after && text.substr(i, 2) == "as") {
          i += 2;
          const std::size_t before = i;
          spaces();
          ast::Token target;
          if (i != before && name(target)) {
            item.target = std::move(target);
          } else {
            i = after;
          }
        } else {
          i = after;
        }
      }
      spaces();
      if (i < n && text[i] == ',') {
        ++i;
        spaces();
      } else if (i == n || text[i] != '}') {
        return std::nullopt;
      }
      if (i < n && text[i] == '}') break;
    }
    ++i;
  }
  spaces();
  if (i != n) return std::nullopt;
  return out;
}

namespace {

// The language's answer for the content of `expression` (kept in `scratch`
// without a memo); a failure is placed as parse_embedded_expression says.
ParseResult<const lang::ParsedExpressionInfo*> expression_answer(
    const ast::Token& expression, std::optional<std::pair<std::size_t, std::size_t>> range,
    const ParserContext& context, std::optional<lang::ParsedExpressionInfo>& scratch) {
  auto parsed = context.expression_memo
                    ? context.expression_memo->parse_expression(expression.content)
                    : keep(context.language->parse_expression(expression.content), scratch);
  if (parsed.ok()) return *parsed;
  std::string message = "Failed to parse expression: " + parsed.error().message;
  if (range) {
    return fail(grammar::input_range_error(context.root(), context.source_offset, range->first,
                                           range->second, std::move(message)));
  }
  return fail(token_error(context, expression, std::move(message)));
}

// The comments of an answer, moved into the root at `expression`.
template <class Comments>
void add_comments(const lang::ParsedExpressionInfo& info, const ast::Token& expression,
                  Comments& out) {
  for (ast::Comment c : info.comments) {
    move_into(c.token, expression);
    move_into(c.value, expression);
    out.push_back(std::move(c));
  }
}

}  // namespace

ParseResult<std::vector<ast::Comment>> set_attribute_expression(ast::HtmlAttr& attr,
                                                                const ast::Token& expression,
                                                                const ParserContext& context,
                                                                Arena* records) {
  std::optional<lang::ParsedExpressionInfo> scratch;  // (made only without a memo)
  ZELVO_TRY(const lang::ParsedExpressionInfo* info,
            expression_answer(expression, std::nullopt, context, scratch));
  std::vector<ast::Comment> comments;
  add_comments(*info, expression, comments);
  ArenaList<ast::Token> used = ArenaList<ast::Token>::copied(records, info->used);
  for (ast::Token& t : used) move_into(t, expression);
  attr.used_variables = std::move(used);
  return comments;
}

ParseResult<ast::Expr> build_template_expression(GrammarMatch match, const ParserContext& context,
                                                 TokenStore& store) {
  ast::Expr expr;
  ZELVO_TRY_VOID(set_token_for_pair(context, match, expr.token));
  std::optional<GrammarMatch> python_expr;
  for (GrammarMatch m : match.inner()) {
    if (m.rule() == Rule::spacing || m.rule() == Rule::spacing_with_whitespace) {
      if (!m.is_leaf()) ZELVO_TRY_VOID(grammar::collect_comments(context, m.inner(), expr.comments));
    } else if (m.rule() == Rule::template_element && !m.is_leaf() &&
               m.inner().front().rule() == Rule::template_comment) {
      ZELVO_TRY(ast::Comment c, grammar::build_template_comment(context, m.inner().front()));
      expr.comments.push_back(std::move(c));
    } else if (!python_expr) {
      python_expr = m;
    }
  }
  if (!python_expr) {
    return fail(match_error(context, match, "python_expr should contain python_expr"));
  }
  ZELVO_TRY_VOID(set_token_for_pair(context, *python_expr, expr.value));
  std::optional<lang::ParsedExpressionInfo> scratch;  // (made only without a memo)
  ZELVO_TRY(const lang::ParsedExpressionInfo* info,
            expression_answer(expr.value, std::make_pair(python_expr->start(), python_expr->end()),
                              context, scratch));
  // The names go straight to the end of the store, moved into the root.
  expr.used_variables =
      store.append_placed(info->used, [&](ast::Token& t) { move_into(t, expr.value); });
  add_comments(*info, expr.value, expr.comments);
  return expr;
}

ParseResult<std::vector<ast::Token>> collect_introduced_variables(
    const ast::Token& tag_token, std::string_view tag_name, ast::AttrList& attrs,
    const ParserContext& context, Arena* records) {
  if (is_control_flow_or_raw(tag_name)) {
    for (const ast::HtmlAttr& attr : attrs) {
      if (attr.key_text() == "z-bind") {
        return fail(token_error(
            context, attr.token,
            "'z-bind' is not supported directly on '<" + std::string(tag_name) +
                ">'. Put the spread on an element or component inside it, or write control flow "
                "on the spread host (for example, '<div z-if=\"...\" z-bind=\"...\">')."));
      }
    }
  }
  if (same(tag_name, "z-for")) {
    auto each = std::find_if(attrs.begin(), attrs.end(),
                             [](const ast::HtmlAttr& a) { return a.key_text() == "each"; });
    if (each == attrs.end()) {
      return fail(token_error(context, tag_token, "Tag '<z-for>' must have an 'each' attribute."));
    }
    if (!each->inner_value()) {
      return fail(token_error(context, each->token, "Tag '<z-for>' attribute 'each' must have a value."));
    }
    return read_loop_attribute(*each, context, records);
  }
  if (same(tag_name, "z-fill")) return fill_bindings(attrs, context, records);

  std::vector<ast::Token> introduced;
  const bool conditional = same(tag_name, "z-if") || same(tag_name, "z-elif");
  for (ast::HtmlAttr& attr : attrs) {
    std::string_view key = attr.key_text();
    bool loop = same(key, "z-for");
    bool cond = conditional && same(key, "cond");
    if ((!loop && !cond) || !attr.inner_value() || is_whitespace_only(attr.inner_value()->content)) {
      continue;
    }
    if (loop) {
      ZELVO_TRY(introduced, read_loop_attribute(attr, context, records));
    } else {
      ZELVO_TRY(std::vector<ast::Comment> added,
                set_attribute_expression(attr, *attr.inner_value(), context, records));
      attr.kind = ast::HtmlAttrKind::Expression;
      if (!added.empty()) {
        ArenaList<ast::Comment>& comments = attr.make_extras_in(records).comments;
        for (ast::Comment& c : added) comments.push_back(std::move(c));
        comments.settle(records);
      }
    }
  }
  return introduced;
}

}  // namespace zelvo::parser::detail
