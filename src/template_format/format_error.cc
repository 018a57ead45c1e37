#include "template_format/format_error.h"

namespace zelvo::template_format {

std::string_view format_error_code(FormatErrorKind kind) {
  static constexpr std::string_view kCodes[] = {
      "zelvo.format.syntax",      "zelvo.format.suppression", "zelvo.format.invariant",
      "zelvo.format.unsupported", "zelvo.format.provider-invalid", "zelvo.format.invariant",
  };
  auto i = static_cast<std::size_t>(kind);
  return i < std::size(kCodes) ? kCodes[i] : kCodes[5];
}

FormatError format_error_from_parse_error(const grammar::TemplateParseError& error) {
  auto diagnostic = std::make_shared<ast::ParseDiagnostic>(grammar::render_parse_diagnostic(error));
  FormatError e;
  e.kind = FormatErrorKind::Syntax;
  e.message = diagnostic->message;
  if (diagnostic->start_index && diagnostic->end_index) {
    e.range = SourceRange{*diagnostic->start_index, *diagnostic->end_index};
  }
  e.diagnostic = std::move(diagnostic);
  return e;
}

std::string parse_error_text(const grammar::TemplateParseError& error) {
  return "Parse error: " + error.rendered();
}

FormatError format_error_from_error(const Error& error) {
  FormatError e = FormatError::invariant(error.message);
  if (error.range) e.range = SourceRange{error.range->start, error.range->end};
  return e;
}

}  // namespace zelvo::template_format
