// The failure of a template parse and its diagnostic.
//
// A `TemplateParseError` is a position error or a span error (a `GrammarError`
// placed in a text) or a value error (a message with no place). Builders attach
// a message to a place of the root source with `root_range_error` or
// `input_range_error`, which fall back to a value error when the range is not
// text of the root source.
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

struct TemplateParseError {
  enum class Kind : std::uint8_t {
    Position,  // `grammar` located at one offset
    Span,      // `grammar` located at a start and an end offset
    Value,     // `message` only
    Internal,  // a broken invariant of the parser itself; `message` only
  };

  Kind kind = Kind::Value;
  GrammarError grammar;
  std::string message;

  static TemplateParseError from_grammar(GrammarError error);
  static TemplateParseError value(std::string message);
  static TemplateParseError internal(std::string message);

  bool has_place() const { return kind == Kind::Position || kind == Kind::Span; }
  // The message text: the rendered block of a placed error, else the message.
  std::string rendered() const;
};

template <class T>
using ParseResult = Result<T, TemplateParseError>;
using ParseStatus = Result<void, TemplateParseError>;

// True when `offset` is 0, the size of `text`, or an offset inside it that
// starts a character.
bool is_char_boundary(std::string_view text, std::uint64_t offset);

// A message about the bytes start..end of the root source: a span error there,
// or a value error when the range is not text of the root source.
TemplateParseError root_range_error(std::string_view root_source, std::uint64_t start,
                                    std::uint64_t end, std::string message);

// As `root_range_error` for a range of the text given to the grammar, which lies
// at `source_offset` in the root source (sums saturate instead of wrapping).
TemplateParseError input_range_error(std::string_view root_source, std::uint64_t source_offset,
                                     std::uint64_t start, std::uint64_t end, std::string message);

// A failed grammar run over the text at `source_offset` of the root source,
// reported with `message` at the error's place moved into the root source: a
// position (or span) error there, or a value error when the moved place is not
// in the root source.
TemplateParseError relocate_grammar_error(std::string_view root_source,
                                          std::uint64_t source_offset, const GrammarError& error,
                                          std::string message);

// Succeeds when `match` is of rule `rule`; otherwise a span error over the
// match in the text given to the grammar: "Expected {}, got {}".
ParseStatus expect_rule(GrammarMatch match, Rule rule);

// Succeeds when `match` is of one of `rules`; otherwise a span error over the
// match: "Expected one of [a, b], got {}".
ParseStatus expect_one_of_rules(GrammarMatch match, std::initializer_list<Rule> rules);

// The diagnostic record of an error: code "zelvo.parse.syntax" with the place for
// position and span errors, "zelvo.parse.value" without one otherwise. The
// message is "Parse error: " followed by the rendered error.
ast::ParseDiagnostic render_parse_diagnostic(const TemplateParseError& error);

}  // namespace zelvo::grammar
