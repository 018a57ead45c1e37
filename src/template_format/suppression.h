// Suppression directives: "fmt: off" starts a disabled region, "fmt: on" ends
// it, "fmt: skip" protects the one item that follows. They are template
// comments in bodies and any comment inside start and end tags; HTML comments
// are never directives. The walk turns them into protected ranges that no edit
// may touch and whose bytes the verification proves unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

enum class Directive : std::uint8_t { None, Off, On, Skip };

// The directive a comment's text (without delimiters) spells, after trimming
// Unicode white space; exact spelling only.
Directive directive_of(std::string_view comment_value);

// The enabled state after `comment` ("fmt: off" / "fmt: on"), or the misuse
// error at the comment's range (+ base).
FormatResult<bool> apply_directive(const ast::Comment& comment, std::uint64_t base, bool enabled);

// Directives inside a start tag, starting from `enabled`: `flags` becomes one
// flag per attribute, in attribute order; protected ranges are appended to
// `out`.
FormatStatus plan_start_tag_suppression(const ast::HtmlStartTag& tag, std::uint64_t base, bool enabled,
                                        std::vector<ProtectedRange>& out, std::vector<std::uint8_t>& flags);

// The text of every range, in order; a range off the text's character
// boundaries fails.
FormatResult<std::vector<std::string>> collect_protected_texts(
    std::string_view text, const std::vector<ProtectedRange>& ranges);

// Sorts by (start, end) and merges overlapping and touching ranges; at equal
// ends a disabled range wins over a skip target.
void merge_protected_ranges(std::vector<ProtectedRange>& ranges);

}  // namespace zelvo::template_format
