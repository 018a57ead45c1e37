// The formatter's error record.
//
// Every formatter operation returns its value or one `FormatError`: a kind that
// selects a stable code ("zelvo.format.syntax", ...), a message, the byte range
// of the text being formatted that the failure concerns (where known) and, for a
// template parse failure, the parser's diagnostic. The binding layer raises it
// as `TemplateFormatError`.
#pragma once

#include <cstdint>
#include <memory>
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

struct FormatError {
  std::optional<SourceRange> range;
  std::string message;
  // Shared between copies, never changed once made.
  std::shared_ptr<const ast::ParseDiagnostic> diagnostic;
  FormatErrorKind kind = FormatErrorKind::Invariant;

  std::string_view code() const { return format_error_code(kind); }

  static FormatError make(FormatErrorKind kind, std::string message,
                          std::optional<SourceRange> range = std::nullopt) {
    FormatError e;
    e.kind = kind;
    e.message = std::move(message);
    e.range = range;
    return e;
  }
  static FormatError invariant(std::string message) {
    return make(FormatErrorKind::Invariant, std::move(message));
  }
  static FormatError span_mismatch(std::string message, std::uint64_t start, std::uint64_t end) {
    return make(FormatErrorKind::SpanMismatch, std::move(message), SourceRange{start, end});
  }
  static FormatError suppression(std::string message, std::uint64_t start, std::uint64_t end) {
    return make(FormatErrorKind::Suppression, std::move(message), SourceRange{start, end});
  }
};

template <class T>
using FormatResult = Result<T, FormatError>;
using FormatStatus = Result<void, FormatError>;

// A template parse failure as a `Syntax` error: the parser's diagnostic, its
// message, and its byte range when the diagnostic has both ends.
FormatError format_error_from_parse_error(const grammar::TemplateParseError& error);

// The text form of an error embedded in another error's message: its message.
inline const std::string& format_error_display(const FormatError& e) { return e.message; }

// "Parse error: {}" around a parse failure's own text, as the diagnostic says it.
std::string parse_error_text(const grammar::TemplateParseError& error);

// A formatter error from a library error of a collaborator (the Python code
// formatter): its message and range, as an invariant failure.
FormatError format_error_from_error(const Error& error);

}  // namespace zelvo::template_format
