// Templates nested in template-valued attributes: the text to parse inside the
// value (a "<>" ... "</>" fragment is unwrapped), the foreign spans that lie
// inside it, and the failure of its parse.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/format_error.h"
#include "template_grammar/parse_error.h"

namespace zelvo::template_format {

struct NestedText {
  std::string_view text;    // a view into the value
  std::uint64_t offset = 0; // where it starts inside the value
  bool wrapped = false;     // a fragment wrapper was removed
};

NestedText nested_template_text(std::string_view inner_value);

// The spans inside [start, start + length), rebased to `start`; a span that
// crosses the boundary fails.
FormatResult<ast::ParseOptions> nested_parse_options(const std::vector<ast::ForeignSpan>& spans,
                                                     std::uint64_t start, std::uint64_t length);

FormatError nested_parse_error(const Error& error);

}  // namespace zelvo::template_format
