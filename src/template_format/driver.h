// The formatter's entry: checks and rebases the caller's foreign spans, runs
// the passes to a fixed point and returns the text once it has been proved.
#pragma once

#include <string>
#include <string_view>

#include "template_ast/ast.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

// The whole formatter over `source`. `options` may place the source inside a
// root source (offset, root text) and carry foreign spans in root coordinates.
FormatResult<std::string> format_template_source(std::string_view source,
                                                 const ast::ParseOptions& options);

}  // namespace zelvo::template_format
