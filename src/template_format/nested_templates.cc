/*
 * Prepares a template held in an attribute value for its own parse: finds the text to parse and
 * its offset in the value, then picks the foreign spans within a given source range and shifts
 * them to count from that range's start.
 */
#include "template_format/nested_templates.h"

#include <limits>

namespace zelvo::template_format {
namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

NestedText nested_template_text(std::string_view value) {
  std::size_t lead = 0;
  while (lead < value.size() && is_html_space(value[lead])) ++lead;
  std::size_t end = value.size();
  while (end > lead && is_html_space(value[end - 1])) --end;
  std::string_view trimmed = value.substr(lead, end - lead);
  // For two spaces and then `<><b/></>`, `lead` is 2 and the result is `<b/>` at offset 4. The
  // length test covers a lone `<>`, where `size() - 3` would wrap.
  if (trimmed.size() >= 5 && trimmed.substr(0, 2) == "<>" && trimmed.substr(trimmed.size() - 3) == "</>") {
    return {trimmed.substr(2, trimmed.size() - 5), lead + 2, true};
  }
  // Without a wrapper the value is returned untrimmed, so offset 0 stays correct.
  return {value, 0, false};
}

FormatResult<ast::ParseOptions> nested_parse_options(const std::vector<ast::ForeignSpan>& spans,
                                                     std::uint64_t start, std::uint64_t length) {
  // Tested before the addition, which would wrap.
  if (length > std::numeric_limits<std::uint64_t>::max() - start) {
    return fail(invariant_error("nested template range overflows source offsets"));
  }
  std::uint64_t end = start + length;
  ast::ParseOptions options;
  for (const ast::ForeignSpan& span : spans) {
    // Ranges are half-open. For 10 to 30, a span 4 to 10 is skipped, 12 to 18 becomes 2 to 8, and
    // 25 to 33 fails.
    if (span.start_byte >= end || span.end_byte <= start) continue;
    if (span.start_byte < start || span.end_byte > end) {
      return fail(span_mismatch_error("foreign span crosses a nested template boundary",
                                      span.start_byte, span.end_byte));
    }
    ast::ForeignSpan moved = span;
    moved.start_byte -= start;
    moved.end_byte -= start;
    options.foreign_spans.push_back(std::move(moved));
  }
  return options;
}

FormatError nested_parse_error(const Error& error) {
  return invariant_error(
      "nested template parsed in the outer document but not in the formatter: " +
      parse_error_text(error));
}

}  // namespace zelvo::template_format
