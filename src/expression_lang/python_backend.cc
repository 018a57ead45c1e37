// The Python back-end of the template's expression language: every expression
// and every `<z-for each="...">` clause is checked by the sandbox, so a
// construct that the sandbox refuses cannot appear in a template.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ascii.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "expression_lang/language.h"
#include "python_syntax/tokens.h"
#include "safe_eval/safe_eval.h"

namespace zelvo::lang {

namespace {

using python::Expr;

// The `each` value is parsed as the generator expression "(None for {each}\n)".
constexpr std::string_view kLoopWrapperOpen = "(None for ";
constexpr std::uint32_t kLoopWrapperOffset = 10;
static_assert(kLoopWrapperOpen.size() == kLoopWrapperOffset);

constexpr char kNotAComprehension[] =
    "Tag '<z-for>' 'each' attribute must be a comprehension expression (e.g., 'target in "
    "iterable' or 'x in range(3) for y in range(2) if x > y').";
constexpr char kNoLoopVariable[] =
    "Tag '<z-for>' 'each' attribute: each 'for ... in ...' clause must have at least one loop "
    "variable.";
constexpr char kRangeMapping[] = "Internal error while mapping for-loop variable ranges.";

Error loop_clause_error(std::string message) {
  return Error::syntax(std::move(message)).with_code(std::string(kLoopClauseErrorCode));
}

std::uint64_t unwrap(std::uint32_t offset) {
  return offset > kLoopWrapperOffset ? offset - kLoopWrapperOffset : 0;
}

// The text of `token` in `each`, whose offsets it carries: the tokens of a
// clause view the caller's text, not the wrapped copy that was parsed.
std::string_view text_of(std::string_view each, const ast::Token& token) {
  const std::size_t from = std::min<std::size_t>(token.start_index, each.size());
  const std::size_t to = std::min<std::size_t>(std::max(token.end_index, token.start_index), each.size());
  return each.substr(from, to - from);
}

// Names bound by the clauses so far, in the NFKC form in which Python binds
// and looks them up (`ｘ in y if x` binds the `x` of the condition).
class BoundNames {
 public:
  void add(std::string_view name) { names_.insert(unicode::nfkc(name)); }
  bool contains(std::string_view name) const {
    if (names_.empty()) return false;
    if (ascii::is_all_ascii(name)) return names_.count(std::string(name)) != 0;
    return names_.count(unicode::nfkc(name)) != 0;
  }

 private:
  std::unordered_set<std::string> names_;
};

class PythonLanguage final : public ExpressionLanguage {
 public:
  // Names are identifiers by the character database `unicode`, that of the
  // interpreter that runs the compiled template.
  explicit constexpr PythonLanguage(python::UnicodeVersion unicode) : unicode_(unicode) {}

  bool is_python() const override { return true; }
  python::UnicodeVersion unicode() const { return unicode_; }

  Result<ParsedExpressionInfo> parse_expression(std::string_view expression) const override {
    // A dotted name, the most common expression of a template, as the sandbox
    // reads it (its first name and nothing else), before the call shape,
    // which no dotted name has.
    if (auto head = sandbox::dotted_name_head(expression)) {
      ParsedExpressionInfo info;
      info.used.push_back(ast::Token{expression.substr(head->start, head->length()), head->start,
                                     head->end});
      return info;
    }
    if (auto used = simple_call_names(expression)) {
      ParsedExpressionInfo info;
      info.used = std::move(*used);
      return info;
    }
    if (auto used = simple_conditional_names(expression)) {
      ParsedExpressionInfo info;
      info.used = std::move(*used);
      return info;
    }
    if (auto used = simple_operator_names(expression)) {
      ParsedExpressionInfo info;
      info.used = std::move(*used);
      return info;
    }
    auto names = sandbox::inspect_expression(expression, unicode_);
    if (!names.ok()) return names.take_failure();
    ParsedExpressionInfo info;
    info.used = std::move(names->used_names);
    info.assigned = std::move(names->assigned_names);
    info.comments = std::move(names->comments);
    return info;
  }

  Result<LoopVariables> extract_for_loop_variables(std::string_view each) const override {
    if (auto simple = simple_loop(each)) return std::move(*simple);
    std::string wrapped;
    wrapped.reserve(kLoopWrapperOffset + each.size() + 2);
    wrapped += kLoopWrapperOpen;
    wrapped += each;
    wrapped += "\n)";
    auto parsed = sandbox::parse_safe_eval_source(wrapped, each, kLoopWrapperOffset, unicode_);
    if (!parsed.ok()) return parsed.take_failure();
    const auto* generator = parsed->expr->get<python::GeneratorExp>();
    if (!generator) return fail(loop_clause_error(kNotAComprehension));

    // The names each clause binds, first for all clauses.
    LoopVariables out;
    std::vector<std::vector<std::string_view>> clause_names;
    clause_names.reserve(generator->generators.size);
    for (const python::Comprehension& clause : generator->generators) {
      std::vector<std::string_view> names;
      if (auto bad = loop_targets(*clause.target, each, names, out.variables)) {
        return fail(std::move(*bad));
      }
      if (names.empty()) return fail(loop_clause_error(kNoLoopVariable));
      clause_names.push_back(std::move(names));
    }

    // An iterable sees the names of the earlier clauses; a condition those of
    // its own clause too.
    BoundNames bound;
    for (std::uint32_t i = 0; i < generator->generators.size; ++i) {
      const python::Comprehension& clause = generator->generators[i];
      if (auto bad = free_names(*clause.iter, parsed->source, each, bound, out.used)) {
        return fail(std::move(*bad));
      }
      for (std::string_view name : clause_names[i]) bound.add(name);
      for (const Expr* cond : clause.ifs) {
        if (auto bad = free_names(*cond, parsed->source, each, bound, out.used)) {
          return fail(std::move(*bad));
        }
      }
    }
    return out;
  }

  Result<std::string> generate_code(CodeNodes nodes) const override {
    return generate_python_code(nodes);
  }
  std::unique_ptr<CodeWriter> code_writer() const override { return python_code_writer(); }

  Result<std::string> generate_code_with_locals(std::vector<CodeLocal> locals,
                                                    CodeNodes nodes) const override {
    return generate_python_code(locals, nodes);
  }

 private:
  // Reads the plain parts that the shortcuts below accept, on one line of
  // ASCII with spaces only: dotted names (whose first names it keeps, in
  // source order, as the parse and the sandbox's walk would find them),
  // string literals without escapes and decimal integers. A read returns
  // false when the text at `i` is not of its shape (`i` is then anywhere).
  struct PlainScan {
    // Longer texts are rare enough to take the parse, which also enforces the
    // sandbox's length limit; so are texts that read more names. The names
    // wait here until the whole text has the shape, so a text that has not
    // costs no allocation.
    static constexpr std::size_t kLongest = 256, kMostNames = 16;
    std::string_view text;
    std::size_t i = 0;
    std::pair<std::size_t, std::size_t> used[kMostNames];
    std::size_t used_count = 0;

    bool at_end() const { return i == text.size(); }
    bool at(char c) const { return i < text.size() && text[i] == c; }
    void spaces() {
      while (at(' ')) ++i;
    }
    // The name characters from `i` on.
    std::string_view word() {
      const std::size_t start = i;
      while (i < text.size() &&
             (ascii::is_letter(text[i]) || ascii::is_digit(text[i]) || text[i] == '_')) {
        ++i;
      }
      return text.substr(start, i - start);
    }
    // A dotted name: its first name joins `used`.
    bool dotted() {
      for (bool first = true;; first = false) {
        const std::size_t start = i;
        if (at_end() || !ascii::is_letter(text[i])) return false;
        if (python::is_keyword(word())) return false;
        if (first) {
          if (used_count == kMostNames) return false;
          used[used_count++] = {start, i};
        }
        if (!at('.')) return true;
        ++i;
      }
    }
    // A string literal of printable characters without a backslash.
    bool quoted() {
      const char q = text[i];
      for (++i; i < text.size() && text[i] != q; ++i) {
        if (text[i] < 0x20 || text[i] > 0x7e || text[i] == '\\') return false;
      }
      if (at_end()) return false;
      ++i;
      return true;
    }
    // A decimal integer (Python refuses leading zeros).
    bool integer() {
      const std::size_t start = i;
      while (i < text.size() && ascii::is_digit(text[i])) ++i;
      return i != start && !(text[start] == '0' && i - start > 1);
    }
    // A plain part of a conditional or an operator expression: a string
    // literal, a decimal integer, None, True, False or a dotted name.
    bool part() {
      if (at('\'') || at('"')) return quoted();
      if (!at_end() && ascii::is_digit(text[i])) return integer();
      const std::size_t start = i;
      const std::string_view name = word();
      if (name == "None" || name == "True" || name == "False") return !at('.');
      i = start;
      return dotted();
    }
    std::vector<ast::Token> tokens() const {
      std::vector<ast::Token> out;
      out.reserve(used_count);
      for (std::size_t k = 0; k < used_count; ++k) {
        const auto [start, end] = used[k];
        out.push_back(ast::Token{text.substr(start, end - start), start, end});
      }
      return out;
    }
  };

  // A call of a dotted name whose arguments, positional or keyword, are dotted
  // names, plain string literals or decimal integers (`format_price(item.price,
  // 'EUR')`, `static('app.css')`, `url_for('save', id=10)`): the second most
  // common expression of a template after a lone dotted name. It reads the
  // first name of each dotted name and nothing else; nothing for any other
  // text, which takes the parse (so every refusal comes from there).
  static std::optional<std::vector<ast::Token>> simple_call_names(std::string_view text) {
    if (text.size() > PlainScan::kLongest) return std::nullopt;
    PlainScan s{text};
    const std::size_t n = text.size();
    std::size_t& i = s.i;
    auto argument = [&] {
      if (i == n) return false;
      const char c = text[i];
      if (c == '\'' || c == '"') {
        if (!s.quoted()) return false;
        // Adjacent literals concatenate: not this shape.
        s.spaces();
        return s.at(',') || s.at(')');
      }
      if (ascii::is_digit(c)) return s.integer();
      return s.dotted();
    };
    // Keyword arguments (`id=10`) follow the positional ones, each name once,
    // as Python requires; the walk then visits the values in source order.
    constexpr std::size_t kMostKeywords = 16;
    std::string_view keywords[kMostKeywords];
    std::size_t keyword_count = 0;
    // A keyword argument's name and "=" at `i` (the name read, `i` past the
    // "="), or false with `i` unchanged.
    auto keyword = [&] {
      const std::size_t start = i;
      const std::string_view name = s.word();
      s.spaces();
      if (name.empty() || !ascii::is_letter(name[0]) || !s.at('=')) {
        i = start;
        return false;
      }
      ++i;
      if (s.at('=')) return false;  // a comparison: not this shape
      if (python::is_keyword(name) || keyword_count == kMostKeywords) return false;
      for (std::size_t k = 0; k < keyword_count; ++k) {
        if (keywords[k] == name) return false;
      }
      keywords[keyword_count++] = name;
      s.spaces();
      return true;
    };
    s.spaces();
    if (!s.dotted()) return std::nullopt;
    s.spaces();
    if (!s.at('(')) return std::nullopt;
    ++i;
    s.spaces();
    while (i < n && text[i] != ')') {
      const std::size_t at = i;
      if (!keyword()) {
        // A positional argument after a keyword one, or a broken keyword.
        if (keyword_count != 0 || i != at) return std::nullopt;
      }
      if (!argument()) return std::nullopt;
      s.spaces();
      if (s.at(',')) {
        ++i;
        s.spaces();
      } else if (!s.at(')')) {
        return std::nullopt;
      }
    }
    if (i == n) return std::nullopt;
    ++i;
    s.spaces();
    if (i != n) return std::nullopt;
    return s.tokens();
  }

  // A conditional expression `a if b else c` whose three parts are dotted
  // names, plain string literals, decimal integers or None, True and False,
  // with spaces around its keywords (`'active' if item.active else ''`,
  // `user.name if user else 'guest'`): it reads the first name of each dotted
  // name, in source order, as the parse and the sandbox's walk would find;
  // nothing for any other text, which takes the parse.
  static std::optional<std::vector<ast::Token>> simple_conditional_names(std::string_view text) {
    if (text.size() > PlainScan::kLongest) return std::nullopt;
    PlainScan s{text};
    // `keyword` between spaces.
    auto between = [&](std::string_view keyword) {
      const std::size_t before = s.i;
      s.spaces();
      if (s.i == before || text.substr(s.i, keyword.size()) != keyword) return false;
      s.i += keyword.size();
      if (!s.at(' ')) return false;
      s.spaces();
      return true;
    };
    s.spaces();
    if (!s.part() || !between("if") || !s.part() || !between("else") || !s.part()) {
      return std::nullopt;
    }
    s.spaces();
    if (!s.at_end()) return std::nullopt;
    return s.tokens();
  }

  // Plain parts (as in a conditional) joined by boolean, comparison and
  // arithmetic operators, with `not` in front of a part at the start or after
  // `and` and `or` (`user.is_admin and not user.banned`, `row.total * rate`,
  // `form.note or ""`, `n % 2 == 0`, `x not in seen`): any such sequence is
  // an expression, whose walk visits its parts in source order. It reads the
  // first name of each dotted name; nothing for any other text, which takes
  // the parse. Word operators stand between spaces; `**` is not read.
  static std::optional<std::vector<ast::Token>> simple_operator_names(std::string_view text) {
    if (text.size() > PlainScan::kLongest) return std::nullopt;
    PlainScan s{text};
    // `word` and a space at `i` (`i` then past them).
    auto word = [&](std::string_view w) {
      if (text.substr(s.i, w.size() + 1).size() != w.size() + 1 ||
          text.substr(s.i, w.size()) != w || text[s.i + w.size()] != ' ') {
        return false;
      }
      s.i += w.size() + 1;
      s.spaces();
      return true;
    };
    // A symbol operator at `i` (`i` then past it).
    auto symbol = [&] {
      if (s.at_end()) return false;
      const char c = text[s.i];
      const char next = s.i + 1 < text.size() ? text[s.i + 1] : '\0';
      if ((c == '=' || c == '!') && next == '=') {
        s.i += 2;
      } else if (c == '<' || c == '>') {
        s.i += next == '=' ? 2 : 1;
      } else if (c == '/') {
        s.i += next == '/' ? 2 : 1;
      } else if (c == '+' || c == '-' || c == '%' || (c == '*' && next != '*')) {
        s.i += 1;
      } else {
        return false;
      }
      // `a <= b` but not `a <== b`, `a += b`, `a //= b`.
      if (s.at('=')) return false;
      s.spaces();
      return true;
    };
    std::size_t operators = 0;
    bool not_allowed = true;  // at the start and after `and` and `or`
    s.spaces();
    for (;;) {
      if (not_allowed) {
        while (word("not")) ++operators;
      }
      if (!s.part()) return std::nullopt;
      const std::size_t end = s.i;
      s.spaces();
      if (s.at_end()) break;
      ++operators;
      not_allowed = false;
      if (symbol()) continue;
      if (s.i == end) return std::nullopt;  // a word operator needs a space before it
      if (word("and") || word("or")) {
        not_allowed = true;
      } else if (word("not")) {
        if (!word("in")) return std::nullopt;
      } else if (word("is")) {
        word("not");
      } else if (!word("in")) {
        return std::nullopt;
      }
    }
    if (operators == 0) return std::nullopt;
    return s.tokens();
  }

  // The most common clause, `name in dotted.name` (single spaces or more
  // between the parts): it binds the name and reads the first name of the
  // iterable, as the parse would find. Nothing for any other clause.
  static std::optional<LoopVariables> simple_loop(std::string_view each) {
    const std::size_t n = each.size();
    std::size_t i = 0;
    while (i < n && each[i] == ' ') ++i;
    const std::size_t name_start = i;
    while (i < n && each[i] != ' ') ++i;
    const std::size_t name_end = i;
    if (i == name_start || i == n) return std::nullopt;
    while (i < n && each[i] == ' ') ++i;
    if (each.substr(i, 3) != "in ") return std::nullopt;
    i += 3;
    const std::string_view name = each.substr(name_start, name_end - name_start);
    auto whole = sandbox::dotted_name_head(name);
    if (!whole || whole->length() != name.size()) return std::nullopt;
    const std::string_view iterable = each.substr(i);
    LoopVariables out;
    out.variables.push_back(ast::Token{name, name_start, name_end});
    auto head = sandbox::dotted_name_head(iterable);
    if (!head) head = sliced_name_head(iterable);
    if (head) {
      const std::size_t used_start = i + head->start;
      out.used.push_back(ast::Token{each.substr(used_start, head->length()), used_start,
                                    used_start + head->length()});
      return out;
    }
    // A call (`range(3)`, `rows_of(page, limit=10)`) reads what it reads alone:
    // the iterable of the first clause sees no loop variable.
    auto used = simple_call_names(iterable);
    if (!used) return std::nullopt;
    for (ast::Token& t : *used) {
      t.start_index += static_cast<std::uint32_t>(i);
      t.end_index += static_cast<std::uint32_t>(i);
    }
    out.used = std::move(*used);
    return out;
  }

  // When `text` is a dotted name sliced or indexed by decimal integers
  // (`orders[:16]`, `rows[1:-1]`, `items[0]`; spaces allowed around the
  // parts), the byte range of its first name: the one name it reads.
  static std::optional<ByteRange> sliced_name_head(std::string_view text) {
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    auto head = sandbox::dotted_name_head(text.substr(0, open));
    if (!head) return std::nullopt;
    const std::size_t n = text.size();
    std::size_t i = open + 1;
    auto spaces = [&] {
      while (i < n && text[i] == ' ') ++i;
    };
    // An optional integer (a minus sign allowed); false for a malformed one.
    auto integer = [&] {
      if (i < n && text[i] == '-') ++i;
      if (i == n || !ascii::is_digit(text[i])) return text[i - 1] != '-';
      const std::size_t start = i;
      while (i < n && ascii::is_digit(text[i])) ++i;
      return !(text[start] == '0' && i - start > 1);
    };
    spaces();
    const std::size_t first = i;
    if (!integer()) return std::nullopt;
    const bool lower = i != first;
    spaces();
    if (i < n && text[i] == ':') {
      ++i;
      spaces();
      if (!integer()) return std::nullopt;
      spaces();
    } else if (!lower) {
      return std::nullopt;  // `a[]`
    }
    if (i == n || text[i] != ']') return std::nullopt;
    ++i;
    spaces();
    if (i != n) return std::nullopt;
    return head;
  }

  // Appends the names that a loop target binds: a name, a tuple of targets, or
  // a starred target. Returns the refusal of any other kind.
  static std::optional<Error> loop_targets(const Expr& target, std::string_view each,
                                                 std::vector<std::string_view>& names,
                                                 std::vector<ast::Token>& out) {
    const Expr* t = &target;
    while (const auto* starred = t->get<python::Starred>()) t = starred->value;
    if (const auto* name = t->get<python::Name>()) {
      ast::Token token;
      token.start_index = unwrap(name->range.start);
      token.end_index = unwrap(name->range.end);
      token.content = text_of(each, token);
      out.push_back(std::move(token));
      names.push_back(name->id);
      return std::nullopt;
    }
    if (const auto* tuple = t->get<python::Tuple>()) {
      for (const Expr* elt : tuple->elts) {
        if (auto bad = loop_targets(*elt, each, names, out)) return bad;
      }
      return std::nullopt;
    }
    return loop_clause_error(
        "Invalid expression type in loop variable: expected variable name, tuple, or starred "
        "expression, but found: Discriminant(" +
        std::to_string(static_cast<int>(t->kind)) + ")");
  }

  // Appends the free names of one iterable or condition (sandboxed on its own)
  // that `bound` does not hold, moved into the coordinates of `each`.
  std::optional<Error> free_names(const Expr& e, std::string_view wrapped,
                                        std::string_view each, const BoundNames& bound,
                                        std::vector<ast::Token>& out) const {
    if (e.range.start < kLoopWrapperOffset || e.range.end > wrapped.size() ||
        e.range.start > e.range.end) {
      return Error::internal(kRangeMapping);
    }
    auto info = parse_expression(wrapped.substr(e.range.start, e.range.length()));
    if (!info.ok()) return std::move(info).error();
    const std::uint64_t shift = e.range.start - kLoopWrapperOffset;
    for (ast::Token& token : info->used) {
      if (bound.contains(token.content)) continue;
      token.start_index += shift;
      token.end_index += shift;
      token.content = text_of(each, token);
      out.push_back(std::move(token));
    }
    return std::nullopt;
  }

  python::UnicodeVersion unicode_;
};

// One back-end for each character database a supported interpreter carries.
const PythonLanguage kPythonBackends[] = {
    PythonLanguage(python::kNewestUnicode),
    PythonLanguage(python::unicode_of_python(3, 9)),
    PythonLanguage(python::unicode_of_python(3, 8)),
    PythonLanguage(python::unicode_of_python(3, 12)),
    PythonLanguage(python::unicode_of_python(3, 13)),
};

}  // namespace

const ExpressionLanguage& python_backend() { return kPythonBackends[0]; }

const ExpressionLanguage& python_backend(python::UnicodeVersion unicode) {
  for (const PythonLanguage& backend : kPythonBackends) {
    if (backend.unicode() == unicode) return backend;
  }
  return kPythonBackends[0];
}

}  // namespace zelvo::lang
