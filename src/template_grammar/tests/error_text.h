// What the parser's tests compare of a parse error: the one-line message that
// closes the rendered block of a placed error ("  = message"), and its place.
#pragma once

#include <string>
#include <string_view>

#include "template_grammar/parse_error.h"

namespace zelvo::grammar::testing {

// The rendered block's message line, without its "= " lead, up to the end.
inline std::string grammar_message(const Error& e) {
  std::string_view text = e.message;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t next = text.find('\n', line);
    std::string_view row = text.substr(line, next == std::string_view::npos ? next : next - line);
    std::size_t lead = row.find_first_not_of(' ');
    if (lead != std::string_view::npos && row.substr(lead).starts_with("= ")) {
      return std::string(text.substr(line + lead + 2));
    }
    if (next == std::string_view::npos) break;
    line = next + 1;
  }
  return {};
}

// The text after the "Parse error: " lead: the rendered block of a placed
// error, or the plain message of one without a place.
inline std::string rendered_block(const Error& e) {
  constexpr std::string_view kLead = "Parse error: ";
  std::string_view text = e.message;
  if (text.starts_with(kLead)) text.remove_prefix(kLead.size());
  return std::string(text);
}

inline LineCol start_line_col(const Error& e) {
  const ErrorPlace* place = e.place_or_null();
  return place && place->line_col ? *place->line_col : LineCol{0, 0};
}

}  // namespace zelvo::grammar::testing
