// The failure of a template parse: the library-wide error record.
//
// A failed parse is one of three shapes of `zelvo::Error`:
// - placed (a `GrammarError` located in a text): kind Syntax, code
//   "zelvo.parse.syntax", the byte range and the line and column of both ends;
// - without a place: kind Value, code "zelvo.parse.value";
// - a broken invariant of the parser itself: kind Internal, code
//   "zelvo.parse.internal".
// The message of the first two is the text a caller is shown, "Parse error: "
// followed by the rendered block of a placed error or the plain message; an
// internal error's message is its plain message.
//
// Builders attach a message to a place of the root source with
// `root_range_error` or `input_range_error`, which fall back to an error
// without a place when the range is not text of the root source.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/result.h"
#include "template_ast/ast.h"
#include "template_grammar/grammar_error.h"
#include "template_grammar/match.h"

namespace zelvo::grammar {

inline constexpr std::string_view kParseSyntaxCode = "zelvo.parse.syntax";
inline constexpr std::string_view kParseValueCode = "zelvo.parse.value";
inline constexpr std::string_view kParseInternalCode = "zelvo.parse.internal";

// The placed error of a grammar failure. A place beyond the 32-bit offsets of
// a range (a text of 4 GiB or more) keeps its line and column but no range.
Error parse_error_from_grammar(const GrammarError& error);
// A failure without a place.
Error parse_value_error(std::string message);
// A broken invariant of the parser.
Error parse_internal_error(std::string message);

// True for the placed errors made by `parse_error_from_grammar`.
inline bool parse_error_has_place(const Error& error) { return error.code == kParseSyntaxCode; }

template <class T>
using ParseResult = Result<T>;
using ParseStatus = Status;

// True when `offset` is 0, the size of `text`, or an offset inside it that
// starts a character.
bool is_char_boundary(std::string_view text, std::uint64_t offset);

// A message about the bytes start..end of the root source: a span error there,
// or a value error when the range is not text of the root source.
Error root_range_error(std::string_view root_source, std::uint64_t start,
                       std::uint64_t end, std::string message);

// As `root_range_error` for a range of the text given to the grammar, which lies
// at `source_offset` in the root source (sums saturate instead of wrapping).
Error input_range_error(std::string_view root_source, std::uint64_t source_offset,
                        std::uint64_t start, std::uint64_t end, std::string message);

// A failed grammar run over the text at `source_offset` of the root source,
// reported with `message` at the error's place moved into the root source: a
// position (or span) error there, or a value error when the moved place is not
// in the root source.
Error relocate_grammar_error(std::string_view root_source,
                             std::uint64_t source_offset, const GrammarError& error,
                             std::string message);

// The failures of expect_rule and expect_one_of_rules.
ParseStatus unexpected_rule(GrammarMatch match, Rule rule);
ParseStatus unexpected_rule(GrammarMatch match, std::initializer_list<Rule> rules);

// Succeeds when `match` is of rule `rule`; otherwise a span error over the
// match in the text given to the grammar: "Expected {}, got {}".
inline ParseStatus expect_rule(GrammarMatch match, Rule rule) {
  if (match.rule() == rule) return {};
  return unexpected_rule(match, rule);
}

// Succeeds when `match` is of one of `rules`; otherwise a span error over the
// match: "Expected one of [a, b], got {}".
inline ParseStatus expect_one_of_rules(GrammarMatch match, std::initializer_list<Rule> rules) {
  for (Rule r : rules) {
    if (match.rule() == r) return {};
  }
  return unexpected_rule(match, rules);
}

// The diagnostic record of a parse error: its code and message, and for a
// placed error its range and the line and column of both ends.
ast::ParseDiagnostic render_parse_diagnostic(const Error& error);

}  // namespace zelvo::grammar
