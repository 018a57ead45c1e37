// Helpers for the grammar tests: match trees and errors as compact text.
#pragma once

#include <string>
#include <string_view>

#include "template_grammar/grammar.h"

namespace zelvo::grammar::testing {

// The whole result of a run: the match s-expressions, or "error at N: message".
inline std::string run(std::string_view input, Rule start = Rule::template_) {
  auto result = grammar_parse(start, input);
  if (!result.ok()) {
    return "error at " + std::to_string(result.error().start) + ": " +
           grammar_error_message(result.error());
  }
  return format_matches(result->top_level());
}

// The elements of a template, each shown by the match inside its
// template_element (the wrapper and the final EOI are left out), or the error.
inline std::string elements(std::string_view input) {
  auto result = grammar_parse(Rule::template_, input);
  if (!result.ok()) {
    return "error at " + std::to_string(result.error().start) + ": " +
           grammar_error_message(result.error());
  }
  std::string out;
  for (GrammarMatch top : result->top_level()) {
    for (GrammarMatch element : top.inner()) {
      if (element.rule() == Rule::EOI) continue;
      if (!out.empty()) out += ' ';
      out += element.is_leaf() ? format_match(element) : format_matches(element.inner());
    }
  }
  return out;
}

struct Case {
  std::string_view input;
  std::string_view expected;
};

}  // namespace zelvo::grammar::testing
