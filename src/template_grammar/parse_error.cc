/*
 * Turns grammar failures and plain messages into the library error record, and that record into a
 * diagnostic. Range errors pass down a chain: `input_range_error` adds the source offset,
 * `root_range_error` checks the result against the root, and `parse_error_from_grammar` fills in
 * the code, range and line positions. A range that fails the check ends in `parse_value_error`,
 * which keeps only the message. The `unexpected_rule` pair skips the shift and places its error in
 * the match's own input.
 */
#include "template_grammar/parse_error.h"

#include <algorithm>
#include <limits>

#include "common/utf8.h"

namespace zelvo::grammar {
namespace {

LineCol to_line_col(const ast::LineCol& lc) { return {lc.line, lc.column}; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // An unsigned sum that wrapped is smaller than either operand: the maximum plus 5 gives 4, which
  // is returned as the maximum. Such an offset lies beyond the text, so the later boundary check
  // rejects it.
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

Error parse_error_from_grammar(const GrammarError& error) {
  Error e = Error::syntax("Parse error: " + render_grammar_error(error));
  e.code = std::string(kParseSyntaxCode);
  // Testing `end` covers both casts below, because `start` is no larger.
  if (fits_offsets(error.end) && error.start <= error.end) {
    e.range = ByteRange{static_cast<std::uint32_t>(error.start),
                        static_cast<std::uint32_t>(error.end)};
  }
  ErrorPlace& place = e.place_mut();
  place.line_col = to_line_col(error.start_line_col);
  place.end_line_col = to_line_col(error.end_line_col);
  return e;
}

Error parse_value_error(std::string message) {
  Error e = Error::value("Parse error: " + message);
  e.code = std::string(kParseValueCode);
  return e;
}

Error parse_internal_error(std::string message) {
  Error e = Error::internal(std::move(message));
  e.code = std::string(kParseInternalCode);
  return e;
}

bool is_char_boundary(std::string_view text, std::uint64_t offset) {
  // The size is compared in 64 bits first, so the cast cannot shorten an offset into one that
  // looks valid.
  if (offset > text.size()) return false;
  return utf8::is_boundary(text, static_cast<std::size_t>(offset));
}

Error root_range_error(std::string_view root_source, std::uint64_t start,
                       std::uint64_t end, std::string message) {
  // `grammar_error_from_span` requires ordered character boundaries. The message is moved only
  // inside the branch taken, so the fallback still has it.
  if (start <= end && is_char_boundary(root_source, start) && is_char_boundary(root_source, end)) {
    return parse_error_from_grammar(grammar_error_from_span(
        root_source, static_cast<std::size_t>(start), static_cast<std::size_t>(end),
        std::move(message)));
  }
  return parse_value_error(std::move(message));
}

Error input_range_error(std::string_view root_source, std::uint64_t source_offset,
                        std::uint64_t start, std::uint64_t end, std::string message) {
  return root_range_error(root_source, saturating_add(source_offset, start),
                          saturating_add(source_offset, end), std::move(message));
}

Error relocate_grammar_error(std::string_view root_source,
                             std::uint64_t source_offset, const GrammarError& error,
                             std::string message) {
  std::uint64_t start = saturating_add(source_offset, error.start);
  // A position is rebuilt as a position, not as an empty span, so the error keeps its kind. Only
  // the offsets of `error` are used: the line, the column and the displayed text are worked out
  // again from the root, and its rule lists are replaced by `message`.
  if (!error.is_span()) {
    if (is_char_boundary(root_source, start)) {
      return parse_error_from_grammar(grammar_error_at_position(
          root_source, static_cast<std::size_t>(start), std::move(message)));
    }
    return parse_value_error(std::move(message));
  }
  std::uint64_t end = saturating_add(source_offset, error.end);
  return root_range_error(root_source, start, end, std::move(message));
}

ParseStatus unexpected_rule(GrammarMatch match, Rule rule) {
  return fail(parse_error_from_grammar(grammar_error_from_span(
      match.input(), match.start(), match.end(),
      "Expected " + std::string(rule_name(rule)) + ", got " + std::string(rule_name(match.rule())))));
}

ParseStatus unexpected_rule(GrammarMatch match, std::initializer_list<Rule> rules) {
  std::string list = "[";
  bool first = true;
  for (Rule r : rules) {
    if (!first) list += ", ";
    list += rule_name(r);
    first = false;
  }
  list += "]";
  return fail(parse_error_from_grammar(grammar_error_from_span(
      match.input(), match.start(), match.end(),
      "Expected one of " + list + ", got " + std::string(rule_name(match.rule())))));
}

ast::ParseDiagnostic render_parse_diagnostic(const Error& error) {
  ast::ParseDiagnostic d;
  // `parse_internal_error` adds no prefix, so it is added here; the other builders have already
  // put it in the message.
  if (error.kind == ErrorKind::Internal) {
    // Shown as a failure without a place where a diagnostic must be given.
    d.code = std::string(kParseValueCode);
    d.message = "Parse error: " + error.message;
    return d;
  }
  d.code = error.code;
  d.message = error.message;
  // The range and the line positions are copied independently, since an error too far into a text
  // has positions but no range.
  if (error.range) {
    d.start_index = error.range->start;
    d.end_index = error.range->end;
  }
  if (const ErrorPlace* place = error.place_or_null()) {
    if (place->line_col) {
      d.start_line = place->line_col->line;
      d.start_column = place->line_col->column;
    }
    if (place->end_line_col) {
      d.end_line = place->end_line_col->line;
      d.end_column = place->end_line_col->column;
    }
  }
  return d;
}

}  // namespace zelvo::grammar
