// The failure of a grammar run, and its rendering as the text block that
// messages show:
//
//    --> 1:2
//     |
//   1 | a{#
//     |  ^---
//     |
//     = expected EOI or template_element
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_grammar/rule.h"

namespace zelvo::grammar {

struct GrammarError {
  enum class Variant : std::uint8_t { ExpectedRules, Message };
  enum class Location : std::uint8_t { Position, Span };

  Variant variant = Variant::ExpectedRules;
  // Expected-rules variant: sorted by rule number, without duplicates.
  std::vector<Rule> positives;
  std::vector<Rule> negatives;
  // Message variant.
  std::string message;

  Location location = Location::Position;
  std::uint64_t start = 0;  // byte offsets into the text the error was made for
  std::uint64_t end = 0;    // equal to `start` for a position
  ast::LineCol start_line_col;
  ast::LineCol end_line_col;  // equal to `start_line_col` for a position
  std::string line;           // the start line, prepared for display
  std::optional<std::string> continued_line;  // the last line of a span over several lines

  bool is_span() const { return location == Location::Span; }
};

// The expected-rules error of a failed run at `position` of `text`; the lists are
// sorted and deduplicated here.
GrammarError expected_rules_error(std::string_view text, std::size_t position,
                                  std::vector<Rule> positives, std::vector<Rule> negatives);

// A message error at one position of `text` (a character boundary).
GrammarError grammar_error_at_position(std::string_view text, std::size_t position,
                                       std::string message);

// A message error over `start`..`end` of `text` (start <= end, both character
// boundaries).
GrammarError grammar_error_from_span(std::string_view text, std::size_t start, std::size_t end,
                                     std::string message);

// The one-line message: "expected a, b, or c", "unexpected x; expected y", or the
// message of the message variant.
std::string grammar_error_message(const GrammarError& error);

// The full block: location, line(s), underline and message line.
std::string render_grammar_error(const GrammarError& error);

}  // namespace zelvo::grammar
