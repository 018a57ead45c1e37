#include "template_parser/expression_memo.h"

namespace zelvo::parser {

// The nodes of an unordered map stay in place when it grows, so the answers
// handed out stay valid while the memo lives.
Result<const lang::ParsedExpressionInfo*> ExpressionMemo::parse_expression(
    std::string_view text) {
  if (auto it = expressions_.find(text); it != expressions_.end()) return &it->second;
  auto parsed = language_.parse_expression(text);
  if (!parsed.ok()) return parsed.take_failure();
  return &expressions_.emplace(text, std::move(parsed).value()).first->second;
}

Result<const lang::LoopVariables*> ExpressionMemo::extract_for_loop_variables(
    std::string_view clause) {
  if (auto it = loops_.find(clause); it != loops_.end()) return &it->second;
  auto extracted = language_.extract_for_loop_variables(clause);
  if (!extracted.ok()) return extracted.take_failure();
  return &loops_.emplace(clause, std::move(extracted).value()).first->second;
}

const DataBindingAnswer* ExpressionMemo::data_binding(std::string_view text) const {
  auto it = bindings_.find(text);
  return it == bindings_.end() ? nullptr : &it->second;
}

void ExpressionMemo::keep_data_binding(std::string_view text, const DataBindingAnswer& answer) {
  bindings_.try_emplace(std::pmr::string(text, &arena_), answer);
}

}  // namespace zelvo::parser
