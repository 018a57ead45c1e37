// The formatter's entry: checks and rebases the caller's foreign spans, runs
// the passes to a fixed point and returns the text once it has been proved.
#pragma once

#include <string>
#include <string_view>

#include "python_syntax/unicode_version.h"
#include "template_ast/ast.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

// The whole formatter over `source`. `options` may place the source inside a
// root source (offset, root text) and carry foreign spans in root coordinates.
// Names in expressions are read by the character database `unicode`, as
// parse_template reads them.
FormatResult<std::string> format_template_source(
    std::string_view source, const ast::ParseOptions& options,
    python::UnicodeVersion unicode = python::kNewestUnicode);

}  // namespace zelvo::template_format
