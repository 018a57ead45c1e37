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

}  // namespace zelvo::grammar
