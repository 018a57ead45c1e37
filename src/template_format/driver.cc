#include "template_format/driver.h"

#include "template_format/passes.h"
#include "template_format/verification.h"
#include "template_parser/parser.h"

namespace zelvo::template_format {

FormatResult<std::string> format_template_source(std::string_view source,
                                                 const ast::ParseOptions& options,
                                                 python::UnicodeVersion unicode) {
  auto validated = parser::validate_foreign_spans(options, source);
  if (!validated.ok()) return fail(format_error_from_parse_error(validated.error()));

  ast::ParseOptions config;
  config.foreign_spans.reserve(validated->spans.size());
  for (const ast::ForeignSpan& span : validated->spans) {
    // Validation keeps every span inside the projected range; refuse anyway
    // rather than wrap around.
    if (span.start_byte < options.source_offset) {
      return fail(format_error_from_parse_error(
          grammar::parse_value_error("Foreign span starts before its projected source")));
    }
    if (span.end_byte < options.source_offset) {
      return fail(format_error_from_parse_error(
          grammar::parse_value_error("Foreign span ends before its projected source")));
    }
    ast::ForeignSpan moved = span;
    moved.start_byte -= options.source_offset;
    moved.end_byte -= options.source_offset;
    config.foreign_spans.push_back(std::move(moved));
  }

  // One session serves the passes and every rerun of the verification: each
  // text is parsed, and each Python region formatted, once per call.
  FormatSession session(unicode);
  ZELVO_TRY(FormatPassResult first, run_format_passes(source, config, &session));
  ZELVO_TRY_VOID(verify_formatted_output(source, config, first, VerificationFault::None, &session));
  return std::move(first.text);
}

}  // namespace zelvo::template_format
