// The formatter's errors: the library-wide error record.
//
// Every formatter operation returns its value or one `zelvo::Error` of kind
// Value whose stable code ("zelvo.format.syntax", ...) comes from a
// `FormatErrorKind`, with a message and the byte range of the text being
// formatted that the failure concerns (where known). A template parse failure
// keeps the parser's error whole as the error's cause, which the binding layer
// shows as the exception's `diagnostic`. The binding layer raises every
// "zelvo.format." error as `TemplateFormatError`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "template_ast/ast.h"
#include "template_grammar/parse_error.h"

namespace zelvo::template_format {

// A half-open range of byte offsets into the text being formatted.
struct SourceRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
  friend auto operator<=>(const SourceRange&, const SourceRange&) = default;
};

enum class FormatErrorKind : std::uint8_t {
  Syntax = 0,           // the input does not parse, or its foreign spans are refused
  Suppression = 1,      // misuse of "fmt: off" / "fmt: on" / "fmt: skip"
  SpanMismatch = 2,     // a span off a character boundary, reversed, or not matching the text
  Unsupported = 3,      // reserved
  ProviderInvalid = 4,  // an embedded-format provider broke the protocol
  Invariant = 5,        // any other broken guarantee
};

// The stable code of a kind. SpanMismatch and Invariant share
// "zelvo.format.invariant".
std::string_view format_error_code(FormatErrorKind kind);

using FormatError = Error;

// The error of `kind` with `message`, over `range` where given. A range beyond
// the 32-bit offsets of the record (a text of 4 GiB or more) is left out.
Error format_error(FormatErrorKind kind, std::string message,
                   std::optional<SourceRange> range = std::nullopt);

inline Error invariant_error(std::string message) {
  return format_error(FormatErrorKind::Invariant, std::move(message));
}
inline Error span_mismatch_error(std::string message, std::uint64_t start, std::uint64_t end) {
  return format_error(FormatErrorKind::SpanMismatch, std::move(message), SourceRange{start, end});
}
inline Error suppression_error(std::string message, std::uint64_t start, std::uint64_t end) {
  return format_error(FormatErrorKind::Suppression, std::move(message), SourceRange{start, end});
}

template <class T>
using FormatResult = Result<T>;
using FormatStatus = Status;

// A template parse failure as a `Syntax` error: the parser's message and range,
// with the parser's error as its cause.
FormatError format_error_from_parse_error(const Error& error);

// True when `error` is one of the formatter's (its code is a "zelvo.format." code).
bool is_format_error(const Error& error);

// The text form of an error embedded in another error's message: its message.
inline const std::string& format_error_display(const FormatError& e) { return e.message; }

// "Parse error: {}" around a parse failure's own text, as its diagnostic says it.
std::string parse_error_text(const Error& error);

// A formatter error from a library error of a collaborator (the Python code
// formatter): its message and range, as an invariant failure. An error that is
// already the formatter's passes unchanged.
FormatError format_error_from_error(const Error& error);

}  // namespace zelvo::template_format
