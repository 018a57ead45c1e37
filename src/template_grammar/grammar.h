// The template grammar: 75 rules (see rule.h) recognised by one function each,
// and the entry that runs a start rule over a text.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.h"
#include "template_grammar/grammar_error.h"
#include "template_grammar/match.h"
#include "template_grammar/rule.h"

namespace zelvo::grammar {

// Deepest nesting of braces inside one template expression. Deeper input fails
// the run with an ordinary error instead of exhausting the stack.
inline constexpr int kMaxBraceNesting = 200;

// Largest input a run accepts (offsets are stored in 32 bits).
inline constexpr std::size_t kMaxInputSize = 0xFFFFFFFEu;

// Runs `start` (any rule from `template` to `fill_data_pattern`) once at offset 0
// of `input` (UTF-8). On success the tree holds the top-level matches: for
// `template` and `fill_data_pattern`, exactly one match of the start rule that
// ends at the end of the input. The tree borrows `input`.
//
// On failure the error lists the rules expected at the farthest position that
// the run reached. Two failures carry a message instead: braces nested deeper
// than kMaxBraceNesting, and an input larger than kMaxInputSize.
Result<MatchTree, GrammarError> grammar_parse(Rule start, std::string_view input);

// Receives the top-level elements of a `template` run, in input order.
class ElementSink {
 public:
  // `match` is a template_element match with its inner matches; it and every
  // view into it stay valid only during the call.
  virtual void top_level_element(GrammarMatch match) = 0;

 protected:
  ~ElementSink() = default;
};

// Runs `template` over `input` as `grammar_parse` does, but hands each
// top-level template_element to `sink` as soon as it is recognised and then
// drops its matches, so that the matches held at any time are those of one
// element rather than those of the whole text. A python_expr match has no
// inner matches in such a run (the builder reads only its extent); every
// other match is as `grammar_parse` makes it. The elements come in input
// order, and every element that precedes the failure of a failing run has been
// handed over first; the error is the one `grammar_parse` reports.
Result<void, GrammarError> grammar_parse_elements(std::string_view input, ElementSink& sink);

}  // namespace zelvo::grammar
