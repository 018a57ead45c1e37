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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"
#include "template_format/protected_index.h"
#include "template_format/source_checks.h"

namespace zelvo::template_format {

// The template line width, in characters.
inline constexpr std::size_t kTemplateLineWidth = 100;

// The Python text of a template expression without the white space that
// stands before its closing "}}" on a line of its own. The multi-line form
// puts "}}" at the expression's column, and an indented last line of only
// white space is an unexpected indent to the Python parser: read with it,
// the formatter's own output would not parse again.
std::string_view without_closing_indent(std::string_view value);

// True when `text` parses as one Python expression and one of its comments is
// a formatter suppression directive ("fmt: skip", "fmt: off", ...).
bool has_suppression_comment(std::string_view text);

// Characters from `offset` up to the next "\n" or "\r" (or the end of
// `source`); `offset` must be a character boundary.
FormatResult<std::size_t> line_suffix_width(std::string_view source, std::uint64_t offset);

// The same widths for many offsets of one text, each in logarithmic time, so
// that a long line of many expressions costs no quadratic scanning. Answered
// from the text's column index: its own, or one that the caller shares.
class LineSuffixWidths {
 public:
  explicit LineSuffixWidths(std::string_view source);
  explicit LineSuffixWidths(const ColumnIndex& columns);
  LineSuffixWidths(const LineSuffixWidths&) = delete;
  LineSuffixWidths& operator=(const LineSuffixWidths&) = delete;
  FormatResult<std::size_t> at(std::uint64_t offset) const;
  // The leading spaces and tabs of the line that holds `offset`, up to it.
  std::size_t line_indent(std::uint64_t offset) const;

 private:
  std::optional<ColumnIndex> own_;
  const ColumnIndex* columns_;
};

bool contains_line_break(std::string_view text);

// The replacement of a whole "{{ ... }}" token for the formatted expression:
// "{{ x }}" on one line, or the lines indented to col + 2 with the closing
// delimiter alone at column col.
std::string render_template_expression(std::string_view formatted, std::size_t col,
                                       std::string_view newline, bool keep_multiline);

// The formatted Python texts of one format call, by text, width and line
// ending. The passes, and the reruns of the verification, meet the same
// expressions again and again, and formatting one is a pure function of those
// three; the cache lives as long as the call that owns it.
//
// The width matters only to a text that does not fit on one line. The code
// formatter keeps a line that fits as it is, so a one-line result that fitted
// with room for its wrapper at one width is the result at every width where
// it fits the same way; and a text kept as written is kept at every width.
// Such results answer every width they fit, so that an expression met at
// another column (a pass re-indents its line) is not formatted again.
class PythonFormatCache {
 public:
  using Entry = FormatResult<std::optional<std::string>>;
  // See screened_python_format; the entry lives as long as the cache.
  const Entry& format(std::string_view text, std::size_t width, std::string_view newline);
  // See format_loop_clause.
  const Entry& format_loop_clause(std::string_view clause, std::size_t width, std::string_view newline);

 private:
  enum class Kind : std::uint8_t { Expression, LoopClause };
  // Everything kept for one text, line ending and kind: the results by width
  // (widths run from 0 to the line width, so a scan of them stays short),
  // and the result that serves every width of at least `min_width`, if any.
  // One hash finds them all.
  struct Slot {
    std::vector<std::pair<std::size_t, std::unique_ptr<Entry>>> by_width;
    const Entry* shared = nullptr;
    std::size_t min_width = 0;
  };
  struct Key {
    std::string text;
    std::string newline;
    Kind kind;
  };
  struct KeyView {
    std::string_view text;
    std::string_view newline;
    Kind kind;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& k) const noexcept;
    std::size_t operator()(const Key& k) const noexcept { return (*this)(view(k)); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const KeyView& a, const KeyView& b) const noexcept {
      return a.kind == b.kind && a.text == b.text && a.newline == b.newline;
    }
    bool operator()(const Key& a, const KeyView& b) const noexcept { return (*this)(view(a), b); }
    bool operator()(const KeyView& a, const Key& b) const noexcept { return (*this)(a, view(b)); }
    bool operator()(const Key& a, const Key& b) const noexcept { return (*this)(view(a), view(b)); }
  };
  static KeyView view(const Key& k) { return {k.text, k.newline, k.kind}; }
  const Entry& lookup(Kind kind, std::string_view text, std::size_t width, std::string_view newline);

  std::unordered_map<Key, Slot, Hash, Equal> slots_;
};

// The formatted text of a region that is a dotted name ("a", "a . b"), at
// any width, or of a dotted name with an index or slice of plain integers
// ("rows[:10]"), or of a loop clause of a name, "in" and either, when its
// one-line form fits `width` with the code formatter's wrapper: the names,
// dots, brackets, numbers and "in" without the blanks around them, which is
// what the code formatter makes of such a text at that width. Nothing for any
// other text or a narrower width (the formatter decides those).
std::optional<std::string> simple_region_form(std::string_view text, std::size_t width, bool loop_clause);

// The formatted text of a Python region's `text`, or nothing when it stays
// as written (a suppression comment, a string over several lines); through
// `cache` when there is one.
FormatResult<std::optional<std::string>> screened_python_format(std::string_view text, std::size_t width,
                                                                std::string_view newline,
                                                                PythonFormatCache* cache = nullptr);

// The new text of the whole token of template expression `expr` at column
// `col`, given the characters after it on its line and the line ending; or
// nothing when the expression stays as written (a suppression comment, a
// string over several lines). The multi-line form is laid out under
// `indent`: the Python lines at indent + 2, the closing delimiter at indent.
FormatResult<std::optional<std::string>> format_template_expression(const ast::Expr& expr, std::size_t col,
                                                                    std::size_t indent, std::size_t suffix_width,
                                                                    std::string_view newline,
                                                                    PythonFormatCache* cache = nullptr);

// The new inner value of one attribute of a start tag named `tag_name`, or
// nothing when the attribute is not a Python region or must stay as written.
FormatResult<std::optional<std::string>> format_attribute_value(std::string_view tag_name,
                                                                const ast::HtmlAttr& attr,
                                                                std::size_t col,
                                                                std::string_view newline,
                                                                PythonFormatCache* cache = nullptr);

// The text of a `z-fill` data binding: the whole-data name, or
// "{a, b as c, **rest}", one item per line when that exceeds `width`.
std::string render_fill_data_pattern(const ast::FillDataPattern& pattern, std::size_t width);

// The new text of a `z-for` loop clause ("x in items if x"), or nothing when a
// suppression comment keeps it; through `cache` when there is one.
FormatResult<std::optional<std::string>> format_loop_clause(std::string_view clause, std::size_t width,
                                                            std::string_view newline,
                                                            PythonFormatCache* cache = nullptr);

// The Python regions of one planning pass over `source` (the whole text of
// the pass): its line ending and line widths are found once.
class PythonRegionPlanner {
 public:
  // Formats through `cache` when there is one; `columns` indexes `source`.
  PythonRegionPlanner(const ColumnIndex& columns, PythonFormatCache* cache = nullptr);

  // The edit of a template expression (offsets at `base` in the source) at
  // column `col`, appended to `edits`; an edit that would change nothing is
  // only counted in `unchanged`.
  FormatStatus plan_template_expression(std::uint64_t base, const ast::Expr& expr, std::size_t col,
                                        std::vector<FormatEdit>& edits, std::uint64_t& unchanged);

  // The edits of every Python-valued attribute of `tag`, in attribute order,
  // counted as above; attributes whose inner value touches a protected range
  // are left alone.
  FormatStatus plan_attribute_values(std::uint64_t base, const ast::HtmlStartTag& tag, std::size_t col,
                                     const ProtectedIndex& protected_ranges, std::vector<FormatEdit>& edits,
                                     std::uint64_t& unchanged);

 private:
  // True when [start, end) of the source is valid and holds `scratch_`.
  bool leaves_text_as_is(std::uint64_t start, std::uint64_t end) const;

  std::string_view source_;
  std::string_view newline_;
  LineSuffixWidths suffixes_;
  PythonFormatCache* cache_;
  std::string scratch_;  // the text of the region planned last
};

}  // namespace zelvo::template_format
