#include "template_parser/expression_memo.h"

namespace zelvo::parser {

Result<lang::ParsedExpressionInfo> ExpressionMemo::parse_expression(
    std::string_view text) {
  if (auto it = expressions_.find(text); it != expressions_.end()) return it->second;
  auto parsed = language_.parse_expression(text);
  if (parsed.ok()) expressions_.emplace(text, *parsed);
  return parsed;
}

Result<lang::LoopVariables> ExpressionMemo::extract_for_loop_variables(
    std::string_view clause) {
  if (auto it = loops_.find(clause); it != loops_.end()) return it->second;
  auto extracted = language_.extract_for_loop_variables(clause);
  if (extracted.ok()) loops_.emplace(clause, *extracted);
  return extracted;
}

}  // namespace zelvo::parser
