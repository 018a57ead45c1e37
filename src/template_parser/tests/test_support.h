// Test helpers: a small stand-in expression language, compact outlines of
// parsed trees, and errors as "message @start..end" text.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "expression_lang/language.h"
#include "template_ast/tests/tree_fixtures.h"
#include "template_ast/tokens.h"
#include "template_grammar/tests/error_text.h"
#include "template_parser/parser.h"

namespace zelvo::ast {
inline void PrintTo(const Token& t, std::ostream* os) {
  *os << "Token{\"" << t.content.view() << "\", " << t.start_index << ", " << t.end_index;
  if (t.has_own_line_col()) {
    *os << ", {" << t.line_col(nullptr).line << ", " << t.line_col(nullptr).column << "}";
  }
  *os << "}";
}
inline void PrintTo(const LineCol& lc, std::ostream* os) {
  *os << "{" << lc.line << ", " << lc.column << "}";
}
}  // namespace zelvo::ast

namespace zelvo::parser::testing {

// A stand-in expression language with predictable answers: names are runs of
// letters, digits, "_" and non-ASCII bytes not starting with a digit; a name
// after "." or inside quotes is no variable; a few keywords are skipped; "#"
// starts a comment to the end of the line; a text containing "!!" fails with
// "bad expression". Loop clauses are "targets in iterable", targets separated
// by commas.
class FakeLanguage final : public lang::ExpressionLanguage {
 public:
  Result<lang::ParsedExpressionInfo> parse_expression(
      std::string_view text) const override {
    if (text.find("!!") != std::string_view::npos) return fail(Error::syntax("bad expression"));
    lang::ParsedExpressionInfo info;
    std::size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '\'' || c == '"') {
        std::size_t close = text.find(c, i + 1);
        i = close == std::string_view::npos ? text.size() : close + 1;
      } else if (c == '#') {
        std::size_t end = text.find('\n', i);
        if (end == std::string_view::npos) end = text.size();
        ast::Comment comment{token(text, i, end), token(text, i + 1, end)};
        info.comments.push_back(comment);
        i = end;
      } else if (is_name_start(c)) {
        std::size_t start = i;
        while (i < text.size() && is_name_char(text[i])) ++i;
        std::string_view name = text.substr(start, i - start);
        bool attribute = start > 0 && text[start - 1] == '.';
        if (!attribute && !is_keyword(name)) {
          std::size_t after = i;
          while (after < text.size() && text[after] == ' ') ++after;
          if (text.substr(after, 2) == ":=") {
            info.assigned.push_back(token(text, start, i));
          } else {
            info.used.push_back(token(text, start, i));
          }
        }
      } else {
        ++i;
      }
    }
    return info;
  }

  Result<lang::LoopVariables> extract_for_loop_variables(
      std::string_view each) const override {
    std::size_t in = each.find(" in ");
    if (in == std::string_view::npos) return fail(Error::syntax("no 'in' in clause"));
    lang::LoopVariables out;
    std::size_t i = 0;
    while (i < in) {
      if (is_name_start(each[i])) {
        std::size_t start = i;
        while (i < in && is_name_char(each[i])) ++i;
        out.variables.push_back(token(each, start, i));
      } else {
        ++i;
      }
    }
    auto used = parse_expression(each.substr(in + 4));
    if (!used.ok()) return fail(used.error());
    for (ast::Token t : used->used) {
      out.used.push_back(token(each, t.start_index + in + 4, t.end_index + in + 4));
    }
    return out;
  }

  Result<std::string> generate_code(lang::CodeNodes) const override {
    return fail(Error::value("no code"));
  }

 private:
  static bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
  static bool is_keyword(std::string_view n) {
    return n == "in" || n == "for" || n == "if" || n == "else" || n == "and" || n == "or" ||
           n == "not" || n == "None" || n == "True" || n == "False";
  }
  static ast::Token token(std::string_view text, std::size_t start, std::size_t end) {
    return ast::Token(text.substr(start, end - start), start, end);
  }
};

inline const FakeLanguage& fake_language() {
  static const FakeLanguage language;
  return language;
}

inline ParseResult<ast::Template> parse(std::string_view text,
                                        std::shared_ptr<const TagRulesMap> rules = nullptr) {
  return parse_template_ast(text, fake_language(), std::move(rules));
}

// The tree with every token given the line and column its text places it at,
// so that comparisons with tokens built by hand compare them too.
inline ParseResult<ast::Template> parse_placed(std::string_view text,
                                               std::shared_ptr<const TagRulesMap> rules = nullptr) {
  auto r = parse(text, std::move(rules));
  if (r.ok()) ast::give_line_cols(*r, ast::lines_of(*r));
  return r;
}

// "message @start..end" for a placed error, "value: message" otherwise.
inline std::string describe(const Error& e) {
  if (grammar::parse_error_has_place(e)) {
    const ByteRange r = e.range.value_or(ByteRange{});
    return grammar::testing::grammar_message(e) + " @" + std::to_string(r.start) + ".." +
           std::to_string(r.end);
  }
  if (e.kind == ErrorKind::Internal) return "internal: " + e.message;
  return "value: " + grammar::testing::rendered_block(e);
}

inline std::string error_of(std::string_view text,
                            std::shared_ptr<const TagRulesMap> rules = nullptr) {
  auto r = parse(text, std::move(rules));
  return r.ok() ? "ok" : describe(r.error());
}

inline std::string names(std::span<const ast::Token> tokens) {
  std::string out;
  for (const ast::Token& t : tokens) {
    if (!out.empty()) out += ',';
    out += t.content;
  }
  return out;
}

inline std::string outline(const ast::Template& t);

inline std::string outline_attr(const ast::HtmlAttr& a) {
  static const char kKinds[] = {'S', 'E', 'T', 'M'};
  std::string out(a.key_text());
  if (a.inner_value()) {
    out += "=\"";
    out += a.inner_value()->content;
    out += '"';
  }
  out += ':';
  out += kKinds[static_cast<int>(a.kind)];
  if (!a.used_variables.empty()) {
    out += '[';
    out += names(a.used_variables);
    out += ']';
  }
  return out;
}

inline std::string outline_tag(const ast::HtmlStartTag& tag, std::span<const ast::Token> used,
                               std::span<const ast::Token> introduced) {
  std::string out(tag.name_text());
  for (const ast::HtmlAttr& a : tag.attrs) {
    out += ' ';
    out += outline_attr(a);
  }
  if (!introduced.empty()) {
    out += " +";
    out += names(introduced);
  }
  if (!used.empty()) {
    out += " ?";
    out += names(used);
  }
  return out;
}

// Elements as text: "text", {{expr ?used}}, (tag attrs... | children) for a
// node with a body, (tag attrs.../) for one without, F(provider) for a foreign
// part. Attribute kinds: S static, E expression, T template, M meta; +names are
// introduced variables, ?names used ones.
inline std::string outline(const ast::Template& t) {
  std::string out;
  auto add = [&](auto&&... parts) { ((out += parts), ...); };
  for (const ast::TemplateElement& e : t.elements) {
    if (!out.empty()) out += ' ';
    if (const auto* text = ast::payload<ast::Text>(e)) {
      add('"', text->token.content, '"');
    } else if (const auto* expr = ast::payload<ast::Expr>(e)) {
      add("{{", expr->value.content);
      if (!expr->used_variables.empty()) add('?', names(expr->used_variables));
      add("}}");
    } else if (const auto* part = ast::payload<ast::ForeignSourcePart>(e)) {
      add("F(", part->provider, ')');
    } else {
      const ast::Node& node = *ast::node_of(e);
      if (const auto* w = ast::get_if<ast::NodeWithBody>(&node)) {
        add('(', outline_tag(w->start_tag, w->used_variables(), w->introduced_variables()), " | ",
            outline(w->body), ')');
      } else {
        const auto& n = ast::get<ast::NodeSelfClosing>(node);
        add('(', outline_tag(n.start_tag, n.used_variables(), n.introduced_variables()), "/)");
      }
    }
  }
  return out;
}

inline std::string outline_of(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? outline(*r) : "error: " + describe(r.error());
}

struct Case {
  std::string_view input;
  std::string_view expected;
};

}  // namespace zelvo::parser::testing
