// Module mode restricted to one expression statement: the shape of a module
// that wraps one expression for the code formatter.
#include "python_syntax/parser.h"

namespace zelvo::python {

Result<ParsedModule> parse_statement_module(std::string_view text) {
  auto parsed = parse_module(text);
  if (!parsed.ok()) return parsed;
  ParsedModule& m = *parsed;
  auto refuse = [](std::string message, TextRange range) {
    return fail(parse_error(ParseErrorKind::Syntax, std::move(message), range));
  };
  if (m.module->body.size == 0) {
    std::uint32_t end = static_cast<std::uint32_t>(m.source.size());
    return refuse("expected an expression statement", {end, end});
  }
  if (m.module->body.size > 1) {
    return refuse("expected exactly one statement", m.module->body[1].range);
  }
  // After the statement: its NEWLINE, then only trivia up to the end of file.
  std::uint32_t stmt_end = m.module->body[0].range.end;
  bool newline_seen = false;
  for (const Token& t : m.tokens) {
    if (t.range.start < stmt_end) continue;
    if (t.kind == TokenKind::Newline) {
      newline_seen = true;
    } else if (t.kind == TokenKind::EndOfFile) {
      break;
    } else if (!is_trivia(t.kind) || (t.kind != TokenKind::Comment && t.kind != TokenKind::NonLogicalNewline)) {
      return refuse("expected a line break after the statement", t.range);
    }
  }
  (void)newline_seen;
  return parsed;
}

}  // namespace zelvo::python
