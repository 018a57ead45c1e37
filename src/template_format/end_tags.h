// Comments inside end tags (between the name and ">"): placed with the comment
// association, and formatter directives there switch formatting off and on.
#pragma once

#include <cstdint>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/comments.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

FormatStatus associate_end_tag_comments(CommentAssociationMap& map, const ast::HtmlEndTag& tag,
                                        std::uint64_t base);

// Protects the disabled stretches of an end tag that starts in state
// `enabled`; "fmt: skip" there has no target and fails.
FormatStatus apply_end_tag_directives(const ast::HtmlEndTag& tag, std::uint64_t base, bool enabled,
                                      std::vector<ProtectedRange>& out);

}  // namespace zelvo::template_format
