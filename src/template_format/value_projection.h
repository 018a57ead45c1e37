// The projection of a start tag, its attributes and their values, and of a
// Python expression: the pieces of the contract projection that may differ
// in whitespace only.
//
// A start tag keeps its name, its attributes in order and the comments
// between them; how the attributes are spread over lines does not show. An
// attribute value is projected by what it is: static text exactly, a Python
// expression (Expression-kind values, `#z-key`) by syntax tree and comment
// placement, a `z-for` clause as the generator expression it makes, a
// `z-fill` data binding by its names, a template-valued attribute by the
// projection of the nested template.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/utf8.h"
#include "template_ast/ast.h"
#include "template_format/contract_projection.h"

namespace zelvo::template_format {

// Where a projected Python text comes from ("template expression",
// "attribute expression", "z-for clause"); named in failures.
inline constexpr std::string_view kTemplateExpression = "template expression";
inline constexpr std::string_view kAttributeExpression = "attribute expression";
inline constexpr std::string_view kForClause = "z-for clause";

// Checks a token against `source`: on character boundaries and equal to the
// bytes it claims. Failures are InvalidSpan (range) or TokenMismatch (text)
// naming `what`.
Result<void, ProjectionError> check_token(std::string_view source, const ast::Token& token,
                                          std::string_view what);
// The failure of checked_text for a token that does not pass.
ProjectionError token_check_failure(std::string_view source, const ast::Token& token, std::string_view what);

// The same check, answering the bytes of `source` that the token claims (equal
// to its text): a view of `source`, whatever the token's own text views. Every
// token of a projection is checked: the test is inline, and only a failure
// builds an error.
inline ProjectionResult<std::string_view> checked_text(std::string_view source, const ast::Token& token,
                                                       std::string_view what) {
  const std::string_view content = token.content;
  const std::uint64_t start = token.start_index, end = token.end_index;
  if (start <= end && end <= source.size() && end - start == content.size() && utf8::is_boundary(source, start) &&
      utf8::is_boundary(source, end)) [[likely]] {
    // A token that views the very bytes it claims needs no comparison.
    const char* claimed = source.data() + start;
    if (claimed == content.data() || std::string_view(claimed, content.size()) == content) {
      return std::string_view(claimed, content.size());
    }
  }
  return fail(token_check_failure(source, token, what));
}

// The projections of the Python texts of one format call, by text. The input
// and the output of a call, and the pages a realistic template makes, repeat
// the same expressions again and again, and a projection is a pure function of
// its text; only successes are kept, so a failure is computed (and named)
// afresh each time.
class PythonProjectionMemo {
 public:
  // project_python_expression of `text`, computed once per text.
  ProjectionResult<const PythonValue*> project(std::string_view text, std::string_view what);
  // python_value_line of the same, computed once per text.
  ProjectionResult<const std::string*> line(std::string_view text, std::string_view what);

 private:
  struct Entry {
    PythonValue value;
    std::string line;
    bool has_line = false;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  ProjectionResult<Entry*> entry(std::string_view text, std::string_view what);

  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

// The projection views `source` and the Python values of `memo`; its
// attributes and items are appended to the tables of `doc`.
ProjectionResult<StartTagProjection> project_start_tag(std::string_view source, const ast::HtmlStartTag& tag,
                                                       PythonProjectionMemo& memo, DocumentProjection& doc);

ProjectionResult<AttrProjection> project_attribute(std::string_view source, std::string_view tag_name,
                                                   const ast::HtmlAttr& attr, PythonProjectionMemo& memo);

// The Python value projection of `text`: its comparable syntax rendering and
// one key per comment (the comment, its neighbouring significant tokens and
// whether it trails the token before it). A text that does not parse as one
// expression is PythonFailed naming `what`.
ProjectionResult<PythonValue> project_python_expression(std::string_view text, std::string_view what);

struct TemplateValueParts {
  std::string_view prefix;
  std::string_view nested;
  std::string_view suffix;
};

// Splits a template-valued attribute's inner text: a "<>"…"</>" fragment
// (whitespace around it allowed) gives prefix, nested text and suffix;
// anything else is all nested text.
TemplateValueParts split_template_attribute_value(std::string_view text);

// The projection of a nested template text, parsed plainly; it views `text`.
ProjectionResult<DocumentProjection> project_nested_template(std::string_view text,
                                                             PythonProjectionMemo* memo = nullptr);

// The one-line listing of a Python value projection, the item of a template
// expression: `Python { syntax: "...", comments: ["..."] }`.
std::string python_value_line(const PythonValue& value);

}  // namespace zelvo::template_format
