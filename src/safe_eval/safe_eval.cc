#include "safe_eval/safe_eval.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "common/ascii.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "python_syntax/generator.h"
#include "python_syntax/limits.h"
#include "python_syntax/python_expression.h"
#include "python_syntax/tokens.h"
#include "safe_eval/transformer.h"

namespace zelvo::sandbox {

namespace {

// The source is parsed as "(\n{source}\n)": the parentheses let a bare tuple
// and line breaks through, the line feeds end a trailing comment.
constexpr std::string_view kWrapperOpen = "(\n";
constexpr std::string_view kWrapperClose = "\n)";
constexpr std::uint32_t kWrapperOffset = 2;

// Byte offsets of the parsed text are 32-bit.
constexpr std::size_t kMaxSourceBytes = std::numeric_limits<std::uint32_t>::max() - 16;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A parse error of the wrapped text, moved into the coordinates of `source`.
Error parse_error_in_source(Error e, std::string_view source, std::size_t offset) {
  const ByteRange wrapped = e.range.value_or(ByteRange{});
  const auto start = static_cast<std::uint32_t>(saturating_sub(wrapped.start, offset));
  const auto end = static_cast<std::uint32_t>(saturating_sub(wrapped.end, offset));
  std::string message = "Parse error: ";
  message += e.message;
  message += " at byte range ";
  message += std::to_string(start);
  message += "..";
  message += std::to_string(end);
  if (start < end && end <= source.size() && utf8::is_boundary(source, start) &&
      utf8::is_boundary(source, end)) {
    message += ": '";
    message.append(source.substr(start, end - start));
    message += '\'';
  }
  return Error::syntax(std::move(message)).with_code(std::string(kParseErrorCode)).at({start, end});
}

Error refusal(std::string message) {
  return Error::syntax(std::move(message)).with_code(std::string(kValidationErrorCode));
}

struct Transformed {
  python::ParsedExpression parsed;
  TransformOutcome outcome;
};

// With `starts_only`, the walk keeps only what printing the rewrite needs of
// the names: the starts of those that are bound.
Result<Transformed> transform(std::string_view source, python::UnicodeVersion unicode, bool rewrite,
                              bool starts_only = false) {
  if (source.size() > kMaxSourceBytes) {
    return fail(Error::syntax("Parse error: the expression is too long (" +
                              std::to_string(source.size()) + " bytes)")
                    .with_code(std::string(kParseErrorCode)));
  }
  // The wrapped text is written straight into the arena of its parse.
  const std::size_t size = source.size() + kWrapperOpen.size() + kWrapperClose.size();
  char* buffer = nullptr;
  python::ArenaText wrapped = python::arena_text(size, buffer);
  std::memcpy(buffer, kWrapperOpen.data(), kWrapperOpen.size());
  if (!source.empty()) std::memcpy(buffer + kWrapperOpen.size(), source.data(), source.size());
  std::memcpy(buffer + kWrapperOpen.size() + source.size(), kWrapperClose.data(), kWrapperClose.size());
  auto parsed = python::parse_python_expression(std::move(wrapped), python::TokenKeeping::CommentsOnly, unicode);
  if (!parsed.ok()) return fail(parse_error_in_source(std::move(parsed).error(), source, kWrapperOffset));
  Transformed t{std::move(parsed).value(), {}};
  t.outcome.starts_only = starts_only;
  transform_expression(t.parsed.expr, t.parsed.arena, kWrapperOffset, rewrite, t.outcome);
  if (t.outcome.failed) return fail(refusal(std::move(t.outcome.error)));
  return t;
}

// Positions in the caller's text (the parsed text minus the wrapper): slices
// of it, placed by its lines. The tokens' texts are views of the caller's text
// (`source`), which the parsed text copies.
class Positions {
 public:
  Positions(const python::ParsedExpression&, std::string_view source) : source_(source) {}

  ast::Token token(python::TextRange range) {
    ast::Token t;
    t.start_index = saturating_sub(range.start, kWrapperOffset);
    t.end_index = saturating_sub(range.end, kWrapperOffset);
    const std::size_t from = std::min<std::size_t>(t.start_index, source_.size());
    t.content = source_.substr(from, std::min<std::size_t>(range.length(), source_.size() - from));
    return t;
  }

 private:
  std::string_view source_;
};

// Sorts records by start, keeping the walk order of equal starts. Walk order
// is close to source order, so a few records are best moved by insertion.
void sort_by_start(std::vector<NameRecord>& records) {
  auto before = [](const NameRecord& a, const NameRecord& b) { return a.range.start < b.range.start; };
  if (records.size() > 32) {
    std::stable_sort(records.begin(), records.end(), before);
    return;
  }
  for (std::size_t i = 1; i < records.size(); ++i) {
    NameRecord r = records[i];
    std::size_t j = i;
    for (; j > 0 && before(r, records[j - 1]); --j) records[j] = records[j - 1];
    records[j] = r;
  }
}

std::vector<ast::Token> name_tokens(std::vector<NameRecord>& records,
                                    const python::ParsedExpression& parsed,
                                    std::string_view source) {
  sort_by_start(records);
  Positions at(parsed, source);
  std::vector<ast::Token> out;
  out.reserve(records.size());
  for (const NameRecord& r : records) out.push_back(at.token(r.range));
  return out;
}

SafeEvalNames collect_names(Transformed& t, std::string_view source) {
  SafeEvalNames names;
  names.used_names = name_tokens(t.outcome.used, t.parsed, source);
  names.assigned_names = name_tokens(t.outcome.assigned, t.parsed, source);
  // The parser's comment tokens (the only tokens it keeps for the sandbox):
  // from "#" up to the line break, as Python
  // reads them (a "#" inside any string literal, nested f-string quotes
  // included, is no comment).
  Positions at(t.parsed, source);
  for (const python::Token& tok : t.parsed.tokens) {
    if (tok.kind != python::TokenKind::Comment) continue;
    ast::Comment c;
    c.token = at.token(tok.range);
    c.value = at.token({tok.range.start + 1, tok.range.end});
    names.comments.push_back(std::move(c));
  }
  return names;
}

}  // namespace

namespace {

bool is_reserved_key(std::string_view key) {
  if (key == kContextName || key == kSourceName) return true;
  return std::find(kRuntimeFunctions.begin(), kRuntimeFunctions.end(), key) !=
         kRuntimeFunctions.end();
}

}  // namespace

bool is_reserved_name(std::string_view name) {
  for (char c : name) {
    // Every reserved name is ASCII; other text may normalize to one. A text
    // that cannot be normalised might be one: it counts as reserved.
    if (static_cast<unsigned char>(c) >= 0x80) {
      auto key = unicode::try_nfkc(name);
      return !key || is_reserved_key(*key);
    }
  }
  return is_reserved_key(name);
}

Result<python::ParsedExpression> parse_safe_eval_source(std::string_view text,
                                                        std::string_view source,
                                                        std::size_t offset,
                                                        python::UnicodeVersion unicode) {
  // The sandbox reads only the comments of the token list.
  auto parsed = python::parse_python_expression(text, python::TokenKeeping::CommentsOnly, unicode);
  if (parsed.ok()) return std::move(parsed).value();
  return fail(parse_error_in_source(std::move(parsed).error(), source, offset));
}

Result<SafeEvalResult> safe_eval_transform(std::string_view source,
                                           python::UnicodeVersion unicode) {
  auto t = transform(source, unicode, true);
  if (!t.ok()) return t.take_failure();
  SafeEvalNames names = collect_names(*t, source);
  return SafeEvalResult{std::move(names), std::move(t->parsed)};
}

std::optional<ByteRange> dotted_name_head(std::string_view text) {
  const std::size_t n = text.size();
  if (n > kMaxSourceBytes) return std::nullopt;
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  const std::size_t first = i;
  std::size_t first_end = 0;
  for (;;) {
    const std::size_t start = i;
    if (i == n || !ascii::is_letter(text[i])) return std::nullopt;
    while (i < n && (ascii::is_letter(text[i]) || (text[i] >= '0' && text[i] <= '9') ||
                     text[i] == '_')) {
      ++i;
    }
    if (python::is_keyword(text.substr(start, i - start))) return std::nullopt;
    if (first_end == 0) first_end = i;
    if (i == n || text[i] != '.') break;
    ++i;
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return std::nullopt;
  return ByteRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first_end)};
}

Result<SafeEvalNames> inspect_expression(std::string_view source,
                                         python::UnicodeVersion unicode) {
  // A dotted name, the most common expression of a template, reads its first
  // name and nothing else, as the parse and the walk would find.
  if (auto head = dotted_name_head(source)) {
    SafeEvalNames names;
    names.used_names.push_back(ast::Token{source.substr(head->start, head->length()),
                                          head->start, head->end});
    return names;
  }
  auto t = transform(source, unicode, false);
  if (!t.ok()) return t.take_failure();
  return collect_names(*t, source);
}

Result<ChunkedText> safe_eval_chunks(std::string_view source, std::size_t chunk_size,
                                     python::UnicodeVersion unicode) {
  // The rewrite is printed straight from the checked tree, without building
  // its nodes. Each rewritten access wraps its operand in one more call, so
  // the text can nest brackets deeper than the source did: what Python could
  // not compile is refused.
  auto t = transform(source, unicode, false, true);
  if (!t.ok()) return t.take_failure();
  auto text = print_rewrite(*t->parsed.expr, t->outcome, kWrapperOffset,
                            python::kMaxSourceBracketDepth, chunk_size);
  if (!text.ok()) return fail(refusal("Validation Error: Expression is too deeply nested"));
  return text;
}

Result<std::string> safe_eval(std::string_view source, python::UnicodeVersion unicode) {
  ZELVO_TRY(ChunkedText text, safe_eval_chunks(source, ChunkedText::kUnlimited, unicode));
  return std::move(text).join();
}

}  // namespace zelvo::sandbox
