// The Python regions of a template: the text between "{{" and "}}", attribute
// values of the Expression kind, `#z-key`, the loop clause of `z-for` and the
// `data` binding of `z-fill`. Each region that is neither protected nor
// suppressed gets one edit per pass: its Python text formatted by the
// expression adapter (the fill binding is re-rendered from its pattern) and
// written back with the template's delimiters, quoting and indentation.
//
// A region whose Python text holds a string literal that spans a line break
// is kept as written: re-indenting its continuation lines would change the
// string's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"
#include "template_format/protected_index.h"

namespace zelvo::template_format {

// The template line width, in characters.
inline constexpr std::size_t kTemplateLineWidth = 100;

// True when `text` parses as one Python expression and one of its comments is
// a formatter suppression directive ("fmt: skip", "fmt: off", ...).
bool has_suppression_comment(std::string_view text);

// Characters from `offset` up to the next "\n" or "\r" (or the end of
// `source`); `offset` must be a character boundary.
FormatResult<std::size_t> line_suffix_width(std::string_view source, std::uint64_t offset);

bool contains_line_break(std::string_view text);

// The replacement of a whole "{{ ... }}" token for the formatted expression:
// "{{ x }}" on one line, or the lines indented to col + 2 with the closing
// delimiter alone at column col.
std::string render_template_expression(std::string_view formatted, std::size_t col,
                                       std::string_view newline, bool keep_multiline);

// The new text of the whole token of template expression `expr` (offsets of
// `local`, which sits at `base` in `source`) at column `col`, or nothing when
// the expression stays as written (a suppression comment, a multi-line string).
FormatResult<std::optional<std::string>> format_template_expression(std::string_view source,
                                                                    std::uint64_t base,
                                                                    const ast::Expr& expr,
                                                                    std::size_t col);

// The new inner value of one attribute of a start tag named `tag_name`, or
// nothing when the attribute is not a Python region or must stay as written.
FormatResult<std::optional<std::string>> format_attribute_value(std::string_view tag_name,
                                                                const ast::HtmlAttr& attr,
                                                                std::size_t col,
                                                                std::string_view newline);

// The text of a `z-fill` data binding: the whole-data name, or
// "{a, b as c, **rest}", one item per line when that exceeds `width`.
std::string render_fill_data_pattern(const ast::FillDataPattern& pattern, std::size_t width);

// The new text of a `z-for` loop clause ("x in items if x"), or nothing when a
// suppression comment keeps it.
FormatResult<std::optional<std::string>> format_loop_clause(std::string_view clause, std::size_t width,
                                                            std::string_view newline);

// The edit of a template expression at column `col`, appended to `edits`
// (also when it changes nothing: applying drops those).
FormatStatus plan_template_expression_edit(std::string_view source, std::uint64_t base,
                                           const ast::Expr& expr, std::size_t col,
                                           std::vector<FormatEdit>& edits);

// The edits of every Python-valued attribute of `tag` (offsets at `base` in
// `source`), in attribute order; attributes whose inner value touches a
// protected range are left alone.
FormatStatus plan_attribute_value_edits(std::string_view source, std::uint64_t base,
                                        const ast::HtmlStartTag& tag, std::size_t col,
                                        const ProtectedIndex& protected_ranges,
                                        std::vector<FormatEdit>& edits);

}  // namespace zelvo::template_format
