#include "safe_eval/safe_eval.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "common/unicode.h"
#include "common/utf8.h"
#include "python_syntax/generator.h"
#include "python_syntax/limits.h"
#include "python_syntax/python_expression.h"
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

// Reads the decimal number at `pos` (advancing it); a number too large for
// 64 bits reads as 0. False when no digit is there.
bool read_number(std::string_view s, std::size_t& pos, std::uint64_t& value) {
  std::size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  if (pos == start) return false;
  auto r = std::from_chars(s.data() + start, s.data() + pos, value);
  if (r.ec != std::errc()) value = 0;
  return true;
}

// Rewrites every "byte range {a}..{b}" of `message` into the coordinates of
// `source`, quoting the source text of a non-empty range that lies in it.
std::string move_byte_ranges(std::string_view message, std::string_view source,
                             std::size_t offset) {
  constexpr std::string_view kMarker = "byte range ";
  std::string out;
  out.reserve(message.size() + 32);
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t at = message.find(kMarker, search);
    if (at == std::string_view::npos) break;
    std::size_t pos = at + kMarker.size();
    std::uint64_t first = 0, second = 0;
    if (!read_number(message, pos, first) || message.substr(pos, 2) != ".." ||
        !read_number(message, (pos += 2), second)) {
      search = at + 1;
      continue;
    }
    const std::uint64_t start = saturating_sub(first, offset);
    const std::uint64_t end = saturating_sub(second, offset);
    out.append(message.substr(copied, at - copied));
    out += kMarker;
    out += std::to_string(start);
    out += "..";
    out += std::to_string(end);
    if (start < end && end <= source.size() && utf8::is_boundary(source, start) &&
        utf8::is_boundary(source, end)) {
      out += ": '";
      out.append(source.substr(start, end - start));
      out += '\'';
    }
    copied = search = pos;
  }
  out.append(message.substr(copied));
  return out;
}

struct Transformed {
  python::ParsedExpression parsed;
  TransformOutcome outcome;
};

SandboxResult<Transformed> transform(std::string_view source, bool rewrite) {
  if (source.size() > kMaxSourceBytes) {
    return fail(std::string("Parse error: the expression is too long (") +
                std::to_string(source.size()) + " bytes)");
  }
  // The parser copies the text it parses, so short texts are wrapped on the stack.
  const std::size_t size = source.size() + kWrapperOpen.size() + kWrapperClose.size();
  char small[512];
  std::string large;
  char* buffer = small;
  if (size > sizeof small) {
    large.resize(size);
    buffer = large.data();
  }
  std::memcpy(buffer, kWrapperOpen.data(), kWrapperOpen.size());
  if (!source.empty()) std::memcpy(buffer + kWrapperOpen.size(), source.data(), source.size());
  std::memcpy(buffer + kWrapperOpen.size() + source.size(), kWrapperClose.data(), kWrapperClose.size());
  auto parsed = parse_safe_eval_source(std::string_view(buffer, size), source, kWrapperOffset);
  if (!parsed.ok()) return parsed.take_failure();
  Transformed t{std::move(parsed).value(), {}};
  transform_expression(t.parsed.expr, t.parsed.arena, kWrapperOffset, rewrite, t.outcome);
  if (t.outcome.failed) return fail(std::move(t.outcome.error));
  return t;
}

// Positions in the caller's text (the parsed text minus the wrapper), asked
// for in ascending order.
// The tokens' texts are views of the caller's text (`source`), which the
// parsed text copies.
class Positions {
 public:
  Positions(const python::ParsedExpression& parsed, std::string_view source)
      : source_(source),
        cursor_(parsed.source.substr(kWrapperOffset, parsed.source.size() - kWrapperOpen.size() -
                                                         kWrapperClose.size())) {}

  ast::Token token(python::TextRange range) {
    ast::Token t;
    t.start_index = saturating_sub(range.start, kWrapperOffset);
    t.end_index = saturating_sub(range.end, kWrapperOffset);
    const std::size_t from = std::min<std::size_t>(t.start_index, source_.size());
    t.content = source_.substr(from, std::min<std::size_t>(range.length(), source_.size() - from));
    utf8::LineCol lc = cursor_.line_col(t.start_index);
    t.line_col = {lc.line, lc.column};
    return t;
  }

 private:
  std::string_view source_;
  utf8::LineCursor cursor_;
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

SandboxResult<python::ParsedExpression> parse_safe_eval_source(std::string_view text,
                                                              std::string_view source,
                                                              std::size_t offset) {
  // The sandbox reads only the comments of the token list.
  auto parsed = python::parse_python_expression(text, python::TokenKeeping::CommentsOnly);
  if (parsed.ok()) return std::move(parsed).value();
  return fail(move_byte_ranges("Parse error: " + parsed.error().display(), source, offset));
}

SandboxResult<SafeEvalResult> safe_eval_transform(std::string_view source) {
  auto t = transform(source, true);
  if (!t.ok()) return t.take_failure();
  SafeEvalNames names = collect_names(*t, source);
  return SafeEvalResult{std::move(names), std::move(t->parsed)};
}

SandboxResult<SafeEvalNames> inspect_expression(std::string_view source) {
  auto t = transform(source, false);
  if (!t.ok()) return t.take_failure();
  return collect_names(*t, source);
}

SandboxResult<std::string> safe_eval(std::string_view source) {
  // The rewrite is printed straight from the checked tree, without building
  // its nodes. Each rewritten access wraps its operand in one more call, so
  // the text can nest brackets deeper than the source did: what Python could
  // not compile is refused.
  auto t = transform(source, false);
  if (!t.ok()) return t.take_failure();
  auto text = print_rewrite(*t->parsed.expr, t->outcome, kWrapperOffset, python::kMaxSourceBracketDepth);
  if (!text.ok()) return fail(std::string("Validation Error: Expression is too deeply nested"));
  return std::move(text).value();
}

}  // namespace zelvo::sandbox
