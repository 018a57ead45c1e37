/*
 * Formats a Python expression as the sole argument of a small call statement and proves the
 * outcome by parsing it again. The parse of the input serves twice: its tokens give the comment
 * inventory and the suppression check before formatting starts, and its tree is the reference for
 * the comparison at the end. The printed statement is then stripped of its call, its indentation
 * and, where the rest still parses, its parentheses. A failed step ends in an error with the
 * invariant code, so a caller does not receive text that differs in meaning or comments.
 */
#include "python_format/expression_adapter.h"

#include "common/line_endings.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "python_format/python_format.h"
#include "python_syntax/comparable.h"
#include "python_syntax/python_expression.h"

namespace zelvo::python_format {

using python::Token;
using python::TokenKind;

namespace {

// Used both to build the module and to cut the printed text apart, so the two stay in step.
constexpr std::string_view kWrapperName = "x";

Error invariant(std::string message) {
  return Error::value(std::move(message)).with_code(std::string(kFormatInvariantCode));
}

// Line breaks do not count as space here, so a directive is not matched across one.
bool is_python_space(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::string_view trim_python_space(std::string_view s) {
  while (!s.empty() && is_python_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_python_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view ltrim_python_space(std::string_view s) {
  while (!s.empty() && is_python_space(s.front())) s.remove_prefix(1);
  return s;
}

// `s` starts with `directive` and the rest, after Python white space, is one of `words`.
bool is_directive(std::string_view s, std::string_view directive, std::initializer_list<std::string_view> words) {
  // substr clamps its count, so an `s` shorter than the directive compares unequal instead of
  // throwing.
  if (s.substr(0, directive.size()) != directive) return false;
  std::string_view rest = ltrim_python_space(s.substr(directive.size()));
  // The whole rest must equal a word: `fmt:  off` matches after the blanks go, `fmt: offset` and
  // `fmt: off now` do not.
  for (std::string_view w : words) {
    if (rest == w) return true;
  }
  return false;
}

// Looks at the comment twice: first as a whole without one leading "#", then piece by piece
// between the "#" signs, where `fmt: skip` alone counts.
bool is_suppression_comment(std::string_view comment) {
  std::string_view s = comment;
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  s = trim_python_space(s);
  if (is_directive(s, "fmt:", {"off", "on", "skip"})) return true;
  if (is_directive(s, "yapf:", {"disable", "enable"})) return true;
  // A skip directive that shares its comment with other text.
  std::size_t start = 0;
  // `# noqa # fmt: skip` is cut into an empty piece, `noqa` and `fmt: skip`, and the third one
  // matches. For the last piece `end` is the size, so `start` becomes size + 1 and the loop ends.
  while (start <= comment.size()) {
    std::size_t end = comment.find('#', start);
    if (end == std::string_view::npos) end = comment.size();
    if (is_directive(trim_python_space(comment.substr(start, end - start)), "fmt:", {"skip"})) return true;
    start = end + 1;
  }
  return false;
}

// Copies the token's text, so a signature can be compared with one taken from a different text.
std::optional<std::pair<TokenKind, std::string>> neighbour(std::string_view text, const Token& t) {
  return std::make_pair(t.kind, std::string(t.text(text)));
}

std::string_view trim_white_space_only(std::string_view s) { return unicode::trim_white_space(s); }

}  // namespace

bool any_suppression_comment(std::string_view text, const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    // Going by the token kind keeps a string literal that contains `# fmt: off` from counting as a
    // directive.
    if (t.kind == TokenKind::Comment && is_suppression_comment(t.text(text))) return true;
  }
  return false;
}

std::vector<CommentSignature> collect_comment_signatures(std::string_view text, const std::vector<Token>& tokens) {
  std::vector<CommentSignature> out;
  // The nearest significant token before each comment is tracked on the way;
  // the one after is found by scanning on (comments are few).
  const Token* previous = nullptr;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Comment) {
      if (!python::is_trivia(t.kind)) previous = &t;
      continue;
    }
    CommentSignature sig;
    std::string_view body = t.text(text);
    if (!body.empty() && body[0] == '#') body.remove_prefix(1);
    // Blanks around the comment text are left out, so `#note` printed as `# note` is not reported
    // as a change.
    sig.comment_text = std::string(trim_white_space_only(body));
    if (previous) {
      sig.previous_token = neighbour(text, *previous);
      // For `a  # note` the text between is two blanks, so the comment is trailing; for `a`, a
      // line feed and `# note` it is not. Earlier comments are trivia too, so the span may reach
      // back over them.
      std::string_view between = text.substr(previous->range.end, t.range.start - previous->range.end);
      sig.trailing = between.find_first_of("\r\n") == std::string_view::npos;
    }
    for (std::size_t j = i + 1; j < tokens.size(); ++j) {
      if (!python::is_trivia(tokens[j].kind)) {
        sig.next_token = neighbour(text, tokens[j]);
        break;
      }
    }
    out.push_back(std::move(sig));
  }
  return out;
}

bool same_expression_tree(const python::ParsedExpression& a, const python::ParsedExpression& b) {
  return python::same_expression_tree(*a.expr, *b.expr);
}

// Traced on three lines indented by 4, 6 and 4 blanks, holding `(`, `a` and `)`: the common
// indentation is 4, and the result has `(` and `)` at column 0 and `a` at column 2.
std::string dedent(std::string_view input) {
  std::string t = normalize_line_endings(input);
  std::string_view v = t;
  while (!v.empty() && v.front() == '\n') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\n') v.remove_suffix(1);
  if (v.empty()) return std::string();
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = v.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(v.substr(start));
      break;
    }
    lines.push_back(v.substr(start, end - start));
    start = end + 1;
  }
  std::size_t indent = 0;
  bool any = false;
  for (std::string_view line : lines) {
    // Blank lines do not take part in the minimum, since an empty line would otherwise force the
    // indentation to 0.
    if (unicode::trim_white_space(line).empty()) continue;
    std::size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    indent = any ? std::min(indent, n) : n;
    any = true;
  }
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Non-blank lines have at least `indent` leading bytes of spaces and tabs. The two tests
    // matter for blank lines, which may be shorter or hold white space of several bytes that must
    // not be cut in the middle.
    if (line.size() >= indent && utf8::is_boundary(line, indent)) line.remove_prefix(indent);
    if (i) out += '\n';
    out += line;
  }
  return out;
}

Error invalid_provider_syntax_error(const Error& e) {
  return invariant("Python expression provider returned invalid syntax: " + python::display(e));
}

Result<std::string> format_python_expression(std::string_view expression, std::size_t line_width,
                                             std::string_view line_ending) {
  return format_python_expression(expression, python::parse_python_expression(expression), line_width,
                                  line_ending);
}

Result<std::string> format_python_expression(std::string_view expression,
                                             const Result<python::ParsedExpression>& first,
                                             std::size_t line_width, std::string_view line_ending) {
  if (!first.ok()) {
    return fail(invariant("Zelvo accepted a Python expression that the formatter provider rejected: " +
                          python::display(first.error())));
  }
  std::vector<CommentSignature> inventory = collect_comment_signatures(expression, first->tokens);
  // This return comes before any wrapping, so the text keeps its own line endings and outer
  // blanks.
  if (any_suppression_comment(expression, first->tokens)) return std::string(expression);

  std::string module;
  module.reserve(expression.size() + 8 + 3 * line_ending.size());
  // The second pair of parentheses keeps `a, b` one argument instead of two. The line ending after
  // the expression keeps a closing comment, as in `a  # note`, from swallowing the `))`.
  module += kWrapperName;
  module += "((";
  module += line_ending;
  module += expression;
  module += line_ending;
  module += "))";
  module += line_ending;

  auto wrapper = python::parse_statement_module(module);
  if (!wrapper.ok()) {
    return fail(invariant("Python expression wrapper failed to parse: " + python::display(wrapper.error())));
  }

  Settings settings;
  // The expression is printed one level of 2 columns inside the call, and dedent takes that level
  // off again. With W = 80 the formatter gets 82, and a line that fills all 82 columns is 80 wide
  // in the block.
  settings.line_width = line_width + 2;
  settings.indent_width = 2;
  settings.line_ending = line_ending;
  auto printed = format_statement_module(module, &wrapper->tokens, settings);
  if (!printed.ok()) return fail(invariant("Python provider failed: " + printed.error().message));

  // Cut the expression back out of `x(` ... `)` NL.
  std::string prefix = std::string(kWrapperName) + "(";
  std::string suffix = ")" + std::string(line_ending);
  const std::string& p = *printed;
  // The size test comes first: it keeps the subtraction below from wrapping around and the prefix
  // and suffix from sharing characters.
  if (p.size() < prefix.size() + suffix.size() || p.compare(0, prefix.size(), prefix) != 0 ||
      p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return fail(invariant("Python expression provider changed its wrapper structure"));
  }
  std::string_view inner = std::string_view(p).substr(prefix.size(), p.size() - prefix.size() - suffix.size());
  std::string block_text = dedent(inner);
  std::string_view block = unicode::trim_white_space(block_text);
  std::string candidate(block);
  std::optional<Result<python::ParsedExpression>> final_parse;
  // `x((a + b))` leaves `(a + b)` here, and `a + b` is taken because it parses alone. When the
  // inside does not parse alone, the parentheses stay in the candidate.
  if (block.size() >= 2 && block.front() == '(' && block.back() == ')') {
    std::string bare_text = dedent(block.substr(1, block.size() - 2));
    std::string_view bare = unicode::trim_white_space(bare_text);
    auto bare_parse = python::parse_python_expression(bare);
    if (bare_parse.ok()) {
      candidate = std::string(bare);
      final_parse.emplace(std::move(bare_parse));  // the parse of the candidate itself
    }
  }

  // Reached when the bare text was not taken, so that the checks below see the parse of exactly
  // the text that is returned.
  if (!final_parse) final_parse.emplace(python::parse_python_expression(candidate));
  if (!final_parse->ok()) return fail(invalid_provider_syntax_error(final_parse->error()));
  if (!same_expression_tree(*first, **final_parse)) {
    return fail(invariant("Python expression provider changed the expression syntax tree"));
  }
  // The tree comparison does not cover comments, so their text, order, neighbours and trailing
  // position are compared separately.
  if (collect_comment_signatures(candidate, (*final_parse)->tokens) != inventory) {
    return fail(invariant("Python expression provider changed Python comments"));
  }
  return candidate;
}

}  // namespace zelvo::python_format
