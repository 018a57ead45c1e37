// The expression language's answers for the expressions of one parse.
//
// A template repeats its expressions (the same `item.name` in every row, the
// same condition on every card), and the language's answer for an expression
// depends on its text alone. The parse therefore asks the language once per
// distinct text and hands out the answer it keeps (valid for the life of the
// memo), which names places relative to the text like the language's own. A
// failure is not kept: it ends the parse.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expression_lang/language.h"
#include "template_ast/ast.h"
#include "template_parser/scopes.h"

namespace zelvo::parser {

// A `<z-fill>` data binding as read from its text alone: its pattern (without
// the attribute value's token) and the variables it binds, in that order,
// placed relative to the text.
struct DataBindingAnswer {
  ast::FillDataPattern pattern;
  std::vector<ast::Token> variables;
};

class ExpressionMemo {
 public:
  explicit ExpressionMemo(const lang::ExpressionLanguage& language) : language_(language) {}

  const lang::ExpressionLanguage& language() const { return language_; }

  // The answer of `language.parse_expression(text)`.
  Result<const lang::ParsedExpressionInfo*> parse_expression(std::string_view text);
  // The answer of `language.extract_for_loop_variables(clause)`.
  Result<const lang::LoopVariables*> extract_for_loop_variables(std::string_view clause);

  // The data binding kept for `text`, or null; and the one to keep for it
  // (read by the template parser itself, which keeps only bindings it accepted).
  const DataBindingAnswer* data_binding(std::string_view text) const;
  void keep_data_binding(std::string_view text, const DataBindingAnswer& answer);

 private:
  // The tables' nodes, keys and buckets live in one arena that goes with
  // the memo: a parse makes an entry for every distinct text and drops them
  // all at its end.
  template <class V>
  using Table = std::pmr::unordered_map<std::pmr::string, V, NameHash, std::equal_to<>>;

  const lang::ExpressionLanguage& language_;
  std::pmr::monotonic_buffer_resource arena_;
  Table<lang::ParsedExpressionInfo> expressions_{&arena_};
  Table<lang::LoopVariables> loops_{&arena_};
  Table<DataBindingAnswer> bindings_{&arena_};
};

}  // namespace zelvo::parser
