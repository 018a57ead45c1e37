// The internationalisation error record: a zelvo::Error whose `code` is one of
// the fixed "I18N_..." texts, with its message and, where the failure has a
// place in a named source, the source's path, the byte range, the line and
// column of its start, the identifier of the message (or "-" and a term) it
// concerns and further related places (ErrorPlace). It is raised in Python as
// I18nCompileError, whose `diagnostic_json` is write_i18n_error_json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvo::i18n {

// A failure with only a code and a message.
inline Error i18n_error(std::string_view code, std::string message) {
  return Error::value(std::move(message)).with_code(std::string(code));
}

// A reading failure of a JSON record, under the code and the message prefix of
// what was being read ("invalid compile request: "): the description with its
// position text, and no place fields.
Error json_read_error(std::string_view code, std::string_view prefix, const Error& read_error);

// 1-based line and column of byte `offset` of `source`: the line is one more
// than the line feeds before it, the column one more than the characters
// (a carriage return is one) since the last line feed. An offset beyond the
// end counts as the end.
LineCol source_line_col(std::string_view source, std::size_t offset);

// Places the failure in `source`, named `path`: sets its range, path, line and column.
void locate_error(Error& e, std::string_view path, std::string_view source, std::uint32_t start,
                  std::uint32_t end);
void set_message_id(Error& e, std::string message_id);
void add_related(Error& e, std::string message, std::string_view path, std::string_view source,
                 std::uint32_t start, std::uint32_t end);

// {"code":..,"message":..,"path":..,"start":..,"end":..,"line":..,"column":..,
//  "message_id":..,"related":[..]}, absent values as null.
std::string write_i18n_error_json(const Error& e);

}  // namespace zelvo::i18n
