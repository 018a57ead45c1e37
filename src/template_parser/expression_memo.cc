/*
 * Looks each text up in the table kept for its kind of answer and turns to the expression language
 * only on a miss. Data bindings are the exception: their caller works the answer out, asks for it
 * with data_binding and hands it in through keep_data_binding.
 */
#include "template_parser/expression_memo.h"

namespace zelvo::parser {

// The answers stay in the memo's arena, so the ones handed out stay valid
// while the memo lives.
Result<const lang::ParsedExpressionInfo*> ExpressionMemo::parse_expression(
    std::string_view text) {
  const std::uint64_t hash = expressions_.hash(text);
  if (const auto* kept = expressions_.find(text, hash)) return kept;
  auto parsed = language_.parse_expression(text);
  if (!parsed.ok()) return parsed.take_failure();
  return expressions_.add(text, hash, std::move(parsed).value());
}

Result<const lang::LoopVariables*> ExpressionMemo::extract_for_loop_variables(
    std::string_view clause) {
  const std::uint64_t hash = loops_.hash(clause);
  if (const auto* kept = loops_.find(clause, hash)) return kept;
  auto extracted = language_.extract_for_loop_variables(clause);
  if (!extracted.ok()) return extracted.take_failure();
  return loops_.add(clause, hash, std::move(extracted).value());
}

const DataBindingAnswer* ExpressionMemo::data_binding(std::string_view text) const {
  return bindings_.find(text, bindings_.hash(text));
}

void ExpressionMemo::keep_data_binding(std::string_view text, const DataBindingAnswer& answer) {
  const std::uint64_t hash = bindings_.hash(text);
  // add expects a text without an entry, so a repeated call keeps the first answer and the
  // pointers already given out for it.
  if (bindings_.find(text, hash) == nullptr) bindings_.add(text, hash, answer);
}

}  // namespace zelvo::parser
