#include "template_format/python_regions.h"

#include <algorithm>
#include <iterator>

#include "common/ascii.h"
#include "common/line_endings.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "python_format/expression_adapter.h"
#include "python_syntax/python_expression.h"

namespace zelvo::template_format {
namespace {

using python::TokenKind;

// The columns that the code formatter's wrappers add to the one-line form of
// a region's text, less the 2 columns of slack the expression adapter gives
// its width: "x((" and "))" around an expression; "x(((None for " and ")))"
// around a loop clause.
std::size_t wrapper_columns(bool loop_clause) { return loop_clause ? 14 : 3; }


std::size_t width_left(std::size_t used) { return used >= kTemplateLineWidth ? 0 : kTemplateLineWidth - used; }

// True when a string literal of the parsed text (an f-string or t-string
// counted from its start to its end) spans a line break.
bool has_multiline_string(std::string_view text, const std::vector<python::Token>& tokens) {
  std::size_t depth = 0;
  std::size_t outer_start = 0;
  for (const python::Token& t : tokens) {
    switch (t.kind) {
      case TokenKind::String:
        if (contains_line_break(t.text(text))) return true;
        break;
      case TokenKind::FStringStart:
      case TokenKind::TStringStart:
        if (depth++ == 0) outer_start = t.range.start;
        break;
      case TokenKind::FStringEnd:
      case TokenKind::TStringEnd:
        if (depth > 0 && --depth == 0 &&
            contains_line_break(text.substr(outer_start, t.range.end - outer_start))) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// What a region's Python text allows before it is formatted.
enum class Screen { Format, Keep };

// `parsed` is the parse of `text`. A text that does not parse is formatted,
// so that the adapter reports it.
Screen screen_python_text(std::string_view text, const Result<python::ParsedExpression>& parsed) {
  if (!parsed) return Screen::Format;
  if (python_format::any_suppression_comment(text, parsed->tokens)) return Screen::Keep;
  if (has_multiline_string(text, parsed->tokens)) return Screen::Keep;
  return Screen::Format;
}

}  // namespace

FormatResult<std::optional<std::string>> screened_python_format(std::string_view text, std::size_t width,
                                                                std::string_view newline,
                                                                PythonFormatCache* cache) {
  if (cache) return cache->format(text, width, newline);
  if (auto simple = simple_region_form(text, width, false)) return simple;
  // One parse serves the screening and the adapter.
  const auto parsed = python::parse_python_expression(text);
  if (screen_python_text(text, parsed) == Screen::Keep) return std::optional<std::string>();
  auto formatted = python_format::format_python_expression(text, parsed, width, newline);
  if (!formatted) return fail(format_error_from_error(formatted.error()));
  return std::optional<std::string>(std::move(*formatted));
}

namespace {

// Blanks between the names of a simple region: spaces. A text with any other
// white space goes to the code formatter, which decides (a line break outside
// brackets, for one, is an error there).
std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

// The ASCII identifier at `i` that is not a keyword, or an empty view.
std::string_view read_plain_name(std::string_view text, std::size_t i) {
  const auto name_char = [](char c) { return ascii::is_letter(c) || c == '_' || (c >= '0' && c <= '9'); };
  if (i >= text.size() || !(ascii::is_letter(text[i]) || text[i] == '_')) return {};
  std::size_t j = i + 1;
  while (j < text.size() && name_char(text[j])) ++j;
  if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) return {};
  std::string_view name = text.substr(i, j - i);
  return python::is_keyword(name) ? std::string_view() : name;
}

// Appends the dotted name at `i` ("a", "a . b") to `out` without its blanks;
// the position after it, or nothing when there is none.
std::optional<std::size_t> append_dotted_name(std::string_view text, std::size_t i, std::string& out) {
  for (;;) {
    i = skip_blanks(text, i);
    std::string_view name = read_plain_name(text, i);
    if (name.empty()) return std::nullopt;
    out += name;
    i = skip_blanks(text, i + name.size());
    if (i == text.size() || text[i] != '.') return i;
    out += '.';
    ++i;
  }
}

// A plain decimal integer at `i` ("0", "12"; not "01", "1_0"), or an empty view.
std::string_view read_plain_integer(std::string_view text, std::size_t i) {
  std::size_t j = i;
  while (j < text.size() && ascii::is_digit(text[j])) ++j;
  std::string_view digits = text.substr(i, j - i);
  if (digits.size() > 1 && digits.front() == '0') return {};
  if (j < text.size() && (ascii::is_letter(text[j]) || text[j] == '_' || text[j] == '.')) return {};
  return digits;
}

// Appends the subscript at `i` of an index or a slice of plain integers
// ("[3]", "[ : 10 ]", "[2:]") to `out` without its blanks; the position after
// its "]", or nothing when there is none.
std::optional<std::size_t> append_integer_subscript(std::string_view text, std::size_t i, std::string& out) {
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  i = skip_blanks(text, i + 1);
  const std::string_view lower = read_plain_integer(text, i);
  i = skip_blanks(text, i + lower.size());
  const bool slice = i < text.size() && text[i] == ':';
  std::string_view upper;
  if (slice) {
    i = skip_blanks(text, i + 1);
    upper = read_plain_integer(text, i);
    i = skip_blanks(text, i + upper.size());
  }
  if ((lower.empty() && !slice) || i >= text.size() || text[i] != ']') return std::nullopt;
  out += '[';
  out += lower;
  if (slice) out += ':';
  out += upper;
  out += ']';
  return i + 1;
}

}  // namespace

std::optional<std::string> simple_region_form(std::string_view text, std::size_t width, bool loop_clause) {
  std::string out;
  std::size_t i = 0;
  if (loop_clause) {
    i = skip_blanks(text, 0);
    std::string_view target = read_plain_name(text, i);
    if (target.empty()) return std::nullopt;
    i += target.size();
    const std::size_t at_in = skip_blanks(text, i);
    if (at_in == i || text.substr(at_in, 2) != "in" ||
        (at_in + 2 < text.size() && text[at_in + 2] != ' ')) {
      return std::nullopt;
    }
    out.append(target);
    out.append(" in ");
    i = at_in + 2;
  }
  auto end = append_dotted_name(text, i, out);
  if (!end) return std::nullopt;
  bool subscript = false;
  if (*end != text.size()) {
    end = append_integer_subscript(text, *end, out);
    if (!end || skip_blanks(text, *end) != text.size()) return std::nullopt;
    subscript = true;
  }
  // The formatter cannot split a dotted name, so it writes one alike at every
  // width; a loop clause that does not fit is split in its wrapper, and a
  // subscript in its brackets.
  if ((loop_clause || subscript) && out.size() + wrapper_columns(loop_clause) > width) return std::nullopt;
  return out;
}

std::size_t PythonFormatCache::Hash::operator()(const KeyView& k) const noexcept {
  std::size_t h = std::hash<std::string_view>()(k.text);
  h ^= std::hash<std::string_view>()(k.newline) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::size_t>(k.kind) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

namespace {

// The smallest width at which a one-line result `formatted` is known to be the
// result, or nothing. The code formatter measures a line before it hugs the
// power operators ("x ** 2" becomes "x**2"), so every "**" may have lost two
// blanks. A comment, or a trailing comma before a closing bracket (which
// splits a line whatever its width), keeps the result to its own width.
std::optional<std::size_t> one_line_min_width(std::string_view formatted, bool loop_clause) {
  if (contains_line_break(formatted) || formatted.find('#') != std::string_view::npos) return std::nullopt;
  std::size_t hugs = 0;
  for (std::size_t i = 0; i < formatted.size(); ++i) {
    const char c = formatted[i];
    if (c == '*' && i + 1 < formatted.size() && formatted[i + 1] == '*') {
      ++hugs;
      ++i;
    } else if (c == ',') {
      std::size_t j = i + 1;
      while (j < formatted.size() && formatted[j] == ' ') ++j;
      if (j < formatted.size() && (formatted[j] == ')' || formatted[j] == ']' || formatted[j] == '}')) {
        return std::nullopt;
      }
    }
  }
  return utf8::count_chars(formatted) + 2 * hugs + wrapper_columns(loop_clause);
}

}  // namespace

const PythonFormatCache::Entry& PythonFormatCache::lookup(Kind kind, std::string_view text, std::size_t width,
                                                          std::string_view newline) {
  auto found = slots_.find(KeyView{text, newline, kind});
  if (found == slots_.end()) found = slots_.emplace(Key{std::string(text), std::string(newline), kind}, Slot{}).first;
  Slot& slot = found->second;
  for (const auto& [w, entry] : slot.by_width) {
    if (w == width) return *entry;
  }
  if (slot.shared && width >= slot.min_width) return *slot.shared;
  Entry result = kind == Kind::Expression ? screened_python_format(text, width, newline, nullptr)
                                          : template_format::format_loop_clause(text, width, newline, nullptr);
  const Entry& kept = *slot.by_width.emplace_back(width, std::make_unique<Entry>(std::move(result))).second;
  // Results that do not depend on the width: a text kept as written, and a
  // one-line form that fitted, with its wrapper, at this width.
  std::optional<std::size_t> min_width;
  if (kept.ok() && !kept.value()) {
    min_width = 0;
  } else if (kept.ok()) {
    min_width = one_line_min_width(*kept.value(), kind == Kind::LoopClause);
    if (min_width && *min_width > width) min_width.reset();
  }
  if (min_width && (!slot.shared || *min_width < slot.min_width)) {
    slot.shared = &kept;
    slot.min_width = *min_width;
  }
  return kept;
}

const PythonFormatCache::Entry& PythonFormatCache::format(std::string_view text, std::size_t width,
                                                          std::string_view newline) {
  return lookup(Kind::Expression, text, width, newline);
}

const PythonFormatCache::Entry& PythonFormatCache::format_loop_clause(std::string_view clause, std::size_t width,
                                                                      std::string_view newline) {
  return lookup(Kind::LoopClause, clause, width, newline);
}

namespace {

// Lines of `text` after line-ending normalisation; a final "\n" adds no line.
std::vector<std::string> split_lines(std::string_view text) {
  std::string normalized = normalize_line_endings(text);
  std::vector<std::string> lines;
  std::string_view rest = normalized;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

// The first line as it is, every further line after `newline` and `indent`
// spaces.
std::string reindent_continuation_lines(std::string_view text, std::size_t indent, std::string_view newline) {
  if (!contains_line_break(text)) return std::string(text);  // one line, the common case
  std::vector<std::string> lines = split_lines(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += newline;
      out.append(indent, ' ');
    }
    out += lines[i];
  }
  return out;
}

// False when the text cannot stand in the attribute's value as it is quoted:
// an unescaped quote of its own kind, or, unquoted, white space or one of
// "/", "=", ">".
bool fits_attribute_quoting(std::string_view text, const std::optional<char32_t>& quote) {
  // ASCII characters stand in UTF-8 as single bytes that no other character's
  // bytes contain, so an ASCII quote and the backslash are found byte by
  // byte; only a character beyond ASCII is decoded.
  if (quote && *quote < 0x80) {
    std::size_t backslashes = 0;
    for (const char byte : text) {
      const auto c = static_cast<unsigned char>(byte);
      if (c == *quote && backslashes % 2 == 0) return false;
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return true;
  }
  if (quote) {
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < text.size();) {
      char32_t c = utf8::decode(text, i);
      if (c == *quote && backslashes % 2 == 0) return false;
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return true;
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = byte;
    if (byte < 0x80) {
      ++i;
    } else {
      c = utf8::decode(text, i);
    }
    if (c == '/' || c == '=' || c == '>' || unicode::is_white_space(c)) return false;
  }
  return true;
}

FormatError provider_clause_error(std::string_view what, const Error& e) {
  return invariant_error(std::string(what) + python::display(e));
}

}  // namespace

std::string_view without_closing_indent(std::string_view value) {
  std::size_t last_break = rfind_line_break(value);
  if (last_break == std::string_view::npos) return value;
  std::string_view last_line = value.substr(last_break + 1);
  if (last_line.find_first_not_of(" \t\f") != std::string_view::npos) return value;
  return value.substr(0, last_break + 1);
}

bool has_suppression_comment(std::string_view text) {
  auto parsed = python::parse_python_expression(text);
  return parsed && python_format::any_suppression_comment(text, parsed->tokens);
}

FormatResult<std::size_t> line_suffix_width(std::string_view source, std::uint64_t offset) {
  if (offset > source.size() || !utf8::is_boundary(source, offset)) {
    return fail(span_mismatch_error("expression suffix is not valid UTF-8 source", offset, offset));
  }
  std::string_view rest = source.substr(offset);
  return utf8::count_chars(rest.substr(0, find_line_break(rest)));
}

bool contains_line_break(std::string_view text) { return find_line_break(text) != std::string_view::npos; }

namespace {

// render_template_expression into `out`, whose storage is reused.
void render_template_expression_into(std::string& out, std::string_view formatted, std::size_t col,
                                     std::string_view newline, bool keep_multiline) {
  if (!keep_multiline && !contains_line_break(formatted)) {
    out.assign("{{ ");
    out += unicode::trim_white_space(formatted);
    out += " }}";
    return;
  }
  out.assign("{{");
  for (const std::string& line : split_lines(formatted)) {
    out += newline;
    out.append(col + 2, ' ');
    out += line;
  }
  out += newline;
  out.append(col, ' ');
  out += "}}";
}

// format_template_expression into `out`; false when the expression stays as
// written.
FormatResult<bool> template_expression_into(std::string& out, const ast::Expr& expr, std::size_t col,
                                            std::size_t indent, std::size_t suffix_width, std::string_view newline,
                                            PythonFormatCache* cache) {
  std::string_view value = without_closing_indent(expr.value.content);
  std::size_t width = width_left(col + suffix_width + 6);
  std::optional<PythonFormatCache::Entry> uncached;
  const PythonFormatCache::Entry* screened =
      cache ? &cache->format(value, width, newline)
            : &uncached.emplace(screened_python_format(value, width, newline, nullptr));
  if (!screened->ok()) return fail(screened->error());
  if (!screened->value()) return false;
  bool keep_multiline = contains_line_break(expr.token.content);
  render_template_expression_into(out, *screened->value(), indent, newline, keep_multiline);
  return true;
}

}  // namespace

std::string render_template_expression(std::string_view formatted, std::size_t col, std::string_view newline,
                                       bool keep_multiline) {
  std::string out;
  render_template_expression_into(out, formatted, col, newline, keep_multiline);
  return out;
}

FormatResult<std::optional<std::string>> format_template_expression(const ast::Expr& expr, std::size_t col,
                                                                    std::size_t indent, std::size_t suffix_width,
                                                                    std::string_view newline,
                                                                    PythonFormatCache* cache) {
  std::string out;
  ZELVO_TRY(bool formatted, template_expression_into(out, expr, col, indent, suffix_width, newline, cache));
  if (!formatted) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

LineSuffixWidths::LineSuffixWidths(std::string_view source) : own_(std::in_place, source), columns_(&*own_) {}

LineSuffixWidths::LineSuffixWidths(const ColumnIndex& columns) : columns_(&columns) {}

FormatResult<std::size_t> LineSuffixWidths::at(std::uint64_t offset) const {
  std::string_view source = columns_->text();
  if (offset > source.size() || !utf8::is_boundary(source, offset)) {
    return fail(span_mismatch_error("expression suffix is not valid UTF-8 source", offset, offset));
  }
  std::uint64_t line_end = columns_->line_end(offset);
  ZELVO_TRY(std::uint64_t end_column, columns_->column_at(line_end));
  ZELVO_TRY(std::uint64_t column, columns_->column_at(offset));
  return static_cast<std::size_t>(end_column - column);
}

std::string render_fill_data_pattern(const ast::FillDataPattern& pattern, std::size_t width) {
  if (pattern.whole) return std::string(pattern.whole->content);
  std::vector<std::string> items;
  for (const ast::FillDataField& field : pattern.fields) {
    std::string_view source = field.source.content;
    std::string_view target = field.target.content;
    items.push_back(source == target ? std::string(source) : std::string(source) + " as " + std::string(target));
  }
  if (pattern.rest) items.push_back("**" + std::string(pattern.rest->content));
  std::string one_line = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) one_line += ", ";
    one_line += items[i];
  }
  one_line += "}";
  if (utf8::count_chars(one_line) <= width) return one_line;
  std::string out = "{";
  for (const std::string& item : items) out += "\n  " + item + ",";
  out += "\n}";
  return out;
}

FormatResult<std::optional<std::string>> format_loop_clause(std::string_view clause, std::size_t width,
                                                            std::string_view newline, PythonFormatCache* cache) {
  if (cache) return cache->format_loop_clause(clause, width, newline);
  if (auto simple = simple_region_form(clause, width, true)) return simple;
  std::string wrapped = "(None for " + std::string(clause) + std::string(newline) + ")";
  auto original = python::parse_python_expression(wrapped);
  if (!original) {
    return fail(provider_clause_error("Zelvo accepted a z-for clause that the formatter provider rejected: ",
                                      original.error()));
  }
  if (python_format::any_suppression_comment(wrapped, original->tokens)) return std::optional<std::string>();
  if (has_multiline_string(wrapped, original->tokens)) return std::optional<std::string>();
  std::vector<python_format::CommentSignature> comments =
      python_format::collect_comment_signatures(wrapped, original->tokens);

  auto provided = python_format::format_python_expression(wrapped, original, width, newline);
  if (!provided) return fail(format_error_from_error(provided.error()));
  std::string formatted = std::move(*provided);
  auto reparsed = python::parse_python_expression(formatted);
  if (!reparsed) {
    return fail(provider_clause_error("Python expression provider returned an invalid z-for wrapper: ",
                                      reparsed.error()));
  }
  const python::Token* for_token = nullptr;
  const python::Token* close = nullptr;
  for (const python::Token& t : reparsed->tokens) {
    if (t.kind == TokenKind::For && !for_token) for_token = &t;
    if (t.kind == TokenKind::Rpar) close = &t;
  }
  if (!for_token) return fail(invariant_error("Python provider removed the z-for keyword"));
  if (!close) return fail(invariant_error("Python provider removed the z-for close"));
  std::size_t from = for_token->range.end;
  std::size_t to = close->range.start;
  if (from > to || !utf8::is_boundary(formatted, from) || !utf8::is_boundary(formatted, to)) {
    return fail(invariant_error("Python provider returned invalid z-for token ranges"));
  }
  std::string new_clause(unicode::trim_white_space(std::string_view(formatted).substr(from, to - from)));

  std::string rewrapped = "(None for " + new_clause + "\n)";
  auto check = python::parse_python_expression(rewrapped);
  if (!check) {
    return fail(provider_clause_error("Python expression provider returned an invalid z-for clause: ",
                                      check.error()));
  }
  if (!python_format::same_expression_tree(*original, *check)) {
    return fail(invariant_error("Python expression provider changed the z-for syntax tree"));
  }
  if (python_format::collect_comment_signatures(rewrapped, check->tokens) != comments) {
    return fail(invariant_error("Python expression provider changed z-for comments"));
  }
  return std::optional<std::string>(std::move(new_clause));
}

namespace {

// The first line of `text` as it is, every further line after `newline` and
// `indent` spaces, into `out`.
void reindent_continuation_lines_into(std::string& out, std::string_view text, std::size_t indent,
                                      std::string_view newline) {
  if (!contains_line_break(text)) {  // one line, the common case
    out.assign(text);
    return;
  }
  out = reindent_continuation_lines(text, indent, newline);
}

// What the value of `attr` on a tag named `tag_name` is formatted as.
enum class Region { None, LoopClause, FillData, Expression };

Region attribute_region(std::string_view tag_name, const ast::HtmlAttr& attr) {
  const std::string_view name = attr.key_text();
  // A `z-for` attribute on any element holds a loop clause, as `each` of the
  // `z-for` tag does; formatted as an expression it would stop being one.
  if ((ascii::iequals(tag_name, "z-for") && ascii::iequals(name, "each")) || ascii::iequals(name, "z-for")) {
    return Region::LoopClause;
  }
  if (ascii::iequals(tag_name, "z-fill") && ascii::iequals(name, "data")) {
    return attr.fill_data_pattern() ? Region::FillData : Region::None;
  }
  if (attr.kind == ast::HtmlAttrKind::Expression || ascii::iequals(name, "#z-key")) return Region::Expression;
  return Region::None;
}

// format_attribute_value into `out`, for `attr` of `region` whose inner
// value's text is `value`; false when the attribute is not a Python region or
// stays as written. The formatted text is read where the cache keeps it, not
// copied.
FormatResult<bool> attribute_value_into(std::string& out, Region region, const ast::HtmlAttr& attr,
                                        std::string_view value, std::size_t col, std::string_view newline,
                                        PythonFormatCache* cache) {
  if (region == Region::None) return false;  // a plain attribute, the common case
  const std::string_view name = attr.key_text();
  std::size_t width = width_left(col + 5 + utf8::count_chars(name));

  std::optional<PythonFormatCache::Entry> owned;
  const PythonFormatCache::Entry* entry = nullptr;
  switch (region) {
    case Region::LoopClause:
      entry = cache ? &cache->format_loop_clause(value, width, newline)
                    : &owned.emplace(format_loop_clause(value, width, newline, nullptr));
      break;
    case Region::FillData:
      entry = &owned.emplace(std::optional<std::string>(render_fill_data_pattern(**attr.fill_data_pattern(), width)));
      break;
    case Region::Expression:
      entry = cache ? &cache->format(value, width, newline)
                    : &owned.emplace(screened_python_format(value, width, newline, nullptr));
      break;
    case Region::None:
      break;
  }
  if (!entry->ok()) return fail(entry->error());
  const std::optional<std::string>& text = entry->value();
  if (!text || !fits_attribute_quoting(*text, attr.quote_char)) return false;
  reindent_continuation_lines_into(out, *text, col + 2, newline);
  return true;
}

}  // namespace

FormatResult<std::optional<std::string>> format_attribute_value(std::string_view tag_name, const ast::HtmlAttr& attr,
                                                                std::size_t col, std::string_view newline,
                                                                PythonFormatCache* cache) {
  const std::optional<ast::Token> inner = attr.inner_value();
  if (!inner) return std::optional<std::string>();
  std::string out;
  ZELVO_TRY(bool formatted,
            attribute_value_into(out, attribute_region(tag_name, attr), attr, inner->content, col, newline, cache));
  if (!formatted) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

std::size_t LineSuffixWidths::line_indent(std::uint64_t offset) const {
  return static_cast<std::size_t>(columns_->leading_blanks_before(offset));
}

PythonRegionPlanner::PythonRegionPlanner(const ColumnIndex& columns, PythonFormatCache* cache)
    : source_(columns.text()), newline_(detect_line_ending(columns.text())), suffixes_(columns), cache_(cache) {}

bool PythonRegionPlanner::leaves_text_as_is(std::uint64_t start, std::uint64_t end) const {
  // A range that is not valid source goes to the edit list, whose checks
  // refuse it.
  return start <= end && end <= source_.size() && utf8::is_boundary(source_, start) &&
         utf8::is_boundary(source_, end) && source_.substr(start, end - start) == scratch_;
}

FormatStatus PythonRegionPlanner::plan_template_expression(std::uint64_t base, const ast::Expr& expr,
                                                           std::size_t col, std::vector<FormatEdit>& edits,
                                                           std::uint64_t& unchanged) {
  ZELVO_TRY(std::size_t suffix, suffixes_.at(expr.token.end_index + base));
  // An expression that does not open its line is laid out under the line's
  // indentation, not under its own column: otherwise a run of expressions
  // on one line would step further right with each one, and settle one
  // expression per pass.
  std::uint64_t start = expr.token.start_index + base;
  std::size_t indent = std::min<std::size_t>(col, suffixes_.line_indent(start));
  ZELVO_TRY(bool formatted, template_expression_into(scratch_, expr, col, indent, suffix, newline_, cache_));
  if (!formatted) return {};
  if (leaves_text_as_is(start, expr.token.end_index + base)) {
    ++unchanged;
  } else {
    edits.push_back(FormatEdit{scratch_, start, expr.token.end_index + base});
  }
  return {};
}

FormatStatus PythonRegionPlanner::plan_attribute_values(std::uint64_t base, const ast::HtmlStartTag& tag,
                                                        std::size_t col, const ProtectedIndex& protected_ranges,
                                                        std::vector<FormatEdit>& edits, std::uint64_t& unchanged) {
  const std::string_view tag_name = tag.name_text();
  for (const ast::HtmlAttr& attr : tag.attrs) {
    // Most attributes are plain ones, found so by their names alone.
    const Region region = attribute_region(tag_name, attr);
    if (region == Region::None) continue;
    const std::optional<ast::Token> inner = attr.inner_value();
    if (!inner) continue;
    std::uint64_t start = inner->start_index + base;
    std::uint64_t end = inner->end_index + base;
    if (protected_ranges.overlaps(start, end)) continue;
    ZELVO_TRY(bool formatted, attribute_value_into(scratch_, region, attr, inner->content, col, newline_, cache_));
    if (!formatted) continue;
    if (leaves_text_as_is(start, end)) {
      ++unchanged;
    } else {
      edits.push_back(FormatEdit{scratch_, start, end});
    }
  }
  return {};
}

}  // namespace zelvo::template_format
