// The edit planning walk: one planning pass over a parsed template.
//
// The walk visits every body of the template (the document, element bodies and
// templates nested in attribute values) with an explicit work stack, so the
// depth of the input costs heap, not native stack. For each body it checks the
// spans it relies on, applies the suppression directives standing in it,
// places its template comments, plans its line breaks, and then plans each
// element: start-tag layout groups, Python regions, script and style bodies,
// end-tag comments and nested templates.
#pragma once

#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"
#include "template_format/python_regions.h"

namespace zelvo::template_format {

// The whole plan of one pass over `source` (the text that was parsed) and its
// parsed `tree`; `foreign_spans` are those of the parse. Python regions are
// formatted through `cache` when there is one.
FormatResult<EditPlan> plan_format_edits(std::string_view source, const ast::Template& tree,
                                         const std::vector<ast::ForeignSpan>& foreign_spans,
                                         PythonFormatCache* cache = nullptr);

}  // namespace zelvo::template_format
