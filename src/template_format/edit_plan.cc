/*
 * Parses text for the formatter and guards the list of edits a pass collects. An edit's range is
 * validated first, then the edit is dropped if it would change nothing or if it clashes with a
 * protected range; what remains is appended in call order.
 */
#include "template_format/edit_plan.h"

#include <algorithm>

#include "common/utf8.h"
#include "expression_lang/language.h"
#include "template_parser/parser.h"

namespace zelvo::template_format {

grammar::ParseResult<ast::Template> parse_for_formatter(std::string_view text,
                                                         const ast::ParseOptions& options,
                                                         python::UnicodeVersion unicode) {
  const lang::ExpressionLanguage& python = lang::language_backend(lang::HostLanguage::Python, unicode);
  if (options.foreign_spans.empty() && !options.root_source && options.source_offset == 0) {
    return parser::parse_template_ast(text, python, nullptr);
  }
  return parser::parse_projected_template(text, python, nullptr, options);
}

bool touches_protected(const std::vector<ProtectedRange>& ranges, std::uint64_t start,
                       std::uint64_t end) {
  // Merged ranges are disjoint and do not touch, so their ends increase with
  // their starts: the only candidate is the first range ending at or after start.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), start,
                             [](const ProtectedRange& r, std::uint64_t p) { return r.end < p; });
  if (it == ranges.end()) return false;
  // With a disabled range [10, 20), insertions at 10, 15 and 20 are refused. With a skip range, 20
  // is allowed, because text put there lands after the target.
  if (start == end) {
    return (it->start <= start && start < it->end) ||
           (start == it->end && it->kind == kProtectedDisabled);
  }
  if (it->end == start) ++it;  // touching its end is allowed for a replacement
  // With [10, 20) protected, replacing [5, 10) is allowed since 10 < 10 is false, while [5, 11)
  // clashes.
  return it != ranges.end() && it->start < end;
}

FormatStatus push_format_edit_checked(std::vector<FormatEdit>& edits, std::string_view text,
                                      const std::vector<ProtectedRange>& protected_ranges, std::uint64_t start,
                                      std::uint64_t end, std::string_view replacement) {
  // The order and size tests come first, so the unsigned subtraction below cannot wrap.
  if (start > end || end > text.size() || !utf8::is_boundary(text, start) ||
      !utf8::is_boundary(text, end)) {
    return fail(span_mismatch_error("formatter source span is not on UTF-8 boundaries",
                                    start, end));
  }
  if (text.substr(start, end - start) == replacement) return {};
  // A dropped edit still reports success, so the status does not tell a caller whether anything
  // was appended.
  if (touches_protected(protected_ranges, start, end)) return {};
  edits.push_back(FormatEdit{std::string(replacement), start, end});
  return {};
}

}  // namespace zelvo::template_format
