#include "template_grammar/parse_error.h"

#include <limits>

#include "common/utf8.h"

namespace zelvo::grammar {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

TemplateParseError TemplateParseError::from_grammar(GrammarError error) {
  TemplateParseError e;
  e.kind = error.is_span() ? Kind::Span : Kind::Position;
  e.grammar = std::move(error);
  return e;
}

TemplateParseError TemplateParseError::value(std::string message) {
  TemplateParseError e;
  e.kind = Kind::Value;
  e.message = std::move(message);
  return e;
}

TemplateParseError TemplateParseError::internal(std::string message) {
  TemplateParseError e;
  e.kind = Kind::Internal;
  e.message = std::move(message);
  return e;
}

std::string TemplateParseError::rendered() const {
  return has_place() ? render_grammar_error(grammar) : message;
}

bool is_char_boundary(std::string_view text, std::uint64_t offset) {
  if (offset > text.size()) return false;
  return utf8::is_boundary(text, static_cast<std::size_t>(offset));
}

TemplateParseError root_range_error(std::string_view root_source, std::uint64_t start,
                                    std::uint64_t end, std::string message) {
  if (start <= end && is_char_boundary(root_source, start) && is_char_boundary(root_source, end)) {
    return TemplateParseError::from_grammar(grammar_error_from_span(
        root_source, static_cast<std::size_t>(start), static_cast<std::size_t>(end),
        std::move(message)));
  }
  return TemplateParseError::value(std::move(message));
}

TemplateParseError input_range_error(std::string_view root_source, std::uint64_t source_offset,
                                     std::uint64_t start, std::uint64_t end, std::string message) {
  return root_range_error(root_source, saturating_add(source_offset, start),
                          saturating_add(source_offset, end), std::move(message));
}

TemplateParseError relocate_grammar_error(std::string_view root_source,
                                          std::uint64_t source_offset, const GrammarError& error,
                                          std::string message) {
  std::uint64_t start = saturating_add(source_offset, error.start);
  if (!error.is_span()) {
    if (is_char_boundary(root_source, start)) {
      return TemplateParseError::from_grammar(grammar_error_at_position(
          root_source, static_cast<std::size_t>(start), std::move(message)));
    }
    return TemplateParseError::value(std::move(message));
  }
  std::uint64_t end = saturating_add(source_offset, error.end);
  return root_range_error(root_source, start, end, std::move(message));
}

ParseStatus expect_rule(GrammarMatch match, Rule rule) {
  if (match.rule() == rule) return {};
  return fail(TemplateParseError::from_grammar(grammar_error_from_span(
      match.input(), match.start(), match.end(),
      "Expected " + std::string(rule_name(rule)) + ", got " + std::string(rule_name(match.rule())))));
}

ParseStatus expect_one_of_rules(GrammarMatch match, std::initializer_list<Rule> rules) {
  for (Rule r : rules) {
    if (match.rule() == r) return {};
  }
  std::string list = "[";
  bool first = true;
  for (Rule r : rules) {
    if (!first) list += ", ";
    list += rule_name(r);
    first = false;
  }
  list += "]";
  return fail(TemplateParseError::from_grammar(grammar_error_from_span(
      match.input(), match.start(), match.end(),
      "Expected one of " + list + ", got " + std::string(rule_name(match.rule())))));
}

ast::ParseDiagnostic render_parse_diagnostic(const TemplateParseError& error) {
  ast::ParseDiagnostic d;
  d.message = "Parse error: " + error.rendered();
  if (!error.has_place()) {
    d.code = "zelvo.parse.value";
    return d;
  }
  const GrammarError& g = error.grammar;
  d.code = "zelvo.parse.syntax";
  d.start_index = g.start;
  d.end_index = g.end;
  d.start_line = g.start_line_col.line;
  d.start_column = g.start_line_col.column;
  d.end_line = g.end_line_col.line;
  d.end_column = g.end_line_col.column;
  return d;
}

}  // namespace zelvo::grammar
