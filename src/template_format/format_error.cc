/*
 * Builds the formatter's error records and converts errors from elsewhere into them, so that each
 * carries a code with the "zelvo.format." prefix, which is also how they are recognised later.
 */
#include "template_format/format_error.h"

#include <memory>

namespace zelvo::template_format {

std::string_view format_error_code(FormatErrorKind kind) {
  // Indexed by the numeric value of FormatErrorKind, so the order must match the enum. A value
  // beyond the table gets the invariant code.
  static constexpr std::string_view kCodes[] = {
      "zelvo.format.syntax",      "zelvo.format.suppression", "zelvo.format.invariant",
      "zelvo.format.unsupported", "zelvo.format.provider-invalid", "zelvo.format.invariant",
  };
  auto i = static_cast<std::size_t>(kind);
  return i < std::size(kCodes) ? kCodes[i] : kCodes[5];
}

Error format_error(FormatErrorKind kind, std::string message, std::optional<SourceRange> range) {
  Error e = Error::value(std::move(message));
  e.code = std::string(format_error_code(kind));
  // A reversed range is dropped as well; the error is still returned, without a position.
  if (range && range->start <= range->end && fits_offsets(range->end)) {
    e.range = ByteRange{static_cast<std::uint32_t>(range->start),
                        static_cast<std::uint32_t>(range->end)};
  }
  return e;
}

bool is_format_error(const Error& error) { return error.code.starts_with("zelvo.format."); }

FormatError format_error_from_parse_error(const Error& error) {
  Error e = format_error(FormatErrorKind::Syntax, parse_error_text(error));
  e.range = error.range;
  e.place_mut().cause = std::make_shared<const Error>(error);
  return e;
}

std::string parse_error_text(const Error& error) {
  return error.kind == ErrorKind::Internal ? "Parse error: " + error.message : error.message;
}

FormatError format_error_from_error(const Error& error) {
  // Passing it through keeps its specific code, which wrapping would replace with the invariant
  // one.
  if (is_format_error(error)) return error;
  Error e = invariant_error(error.message);
  e.range = error.range;
  return e;
}

}  // namespace zelvo::template_format
