// The proof of a formatted result before it is returned.
#pragma once

#include <string_view>

#include "template_ast/ast.h"
#include "template_format/format_error.h"
#include "template_format/passes.h"

namespace zelvo::template_format {

// Proves `first` (the driver's run over `source` with `config`): the passes are
// deterministic, the structure is unchanged, the output parses and reformats to
// itself, and comments, protected bytes and verbatim bodies are unchanged.
FormatStatus verify_formatted_output(std::string_view source, const ast::ParseOptions& config,
                                     const FormatPassResult& first);

}  // namespace zelvo::template_format
