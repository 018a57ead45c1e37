// The fixed tables behind the structural rules: which control-flow tag may
// follow which, and the built-in tag rules of the `z-` tags. Both are built once
// per process on first use and never change.
#pragma once

#include <span>
#include <string_view>

#include "template_ast/ast.h"

namespace zelvo::parser {

// The tags that may stand directly before `tag` ("z-elif", "z-else", "z-empty"),
// in the table's order; empty for any other tag (compared exactly).
std::span<const std::string_view> control_flow_predecessors(std::string_view tag);

// The built-in rules of `tag` (one of the ten `z-` tags, exact lower-case name),
// or null.
const ast::TagRules* builtin_tag_rules(std::string_view tag);

}  // namespace zelvo::parser
