// A second recogniser of the template grammar for differential tests: every rule
// written literally from its definition with the runtime's generic combinators
// (sequence, choice, repetition, lookahead, literals, ANY), with none of the
// shortcuts, direct scans or remembered searches of the real grammar. Slow
// (failing searches are quadratic) but obviously faithful; the tests compare
// both on many generated inputs, matches and error reports alike.
#pragma once

#include <string_view>

#include "common/unicode.h"
#include "common/utf8.h"
#include "template_grammar/grammar.h"
#include "template_grammar/runtime.h"

namespace zelvo::grammar::testing {

// Each rule is a method whose body runs inside rule<kind>. "&&" is a sequence and "||" an ordered
// choice: the first alternative that matches wins and later ones are not tried. Reordering
// operands therefore changes the grammar or the reported errors, even where the result looks the
// same in plain C++.
class ReferenceGrammar : public ParserRuntime {
 public:
  using ParserRuntime::ParserRuntime;
  using R = Rule;
  using K = RuleKind;

  // Four elements have the same shape but separate rules, so that the matches tell them apart. The
  // shared methods take the rules and the tag name from here.
  struct Family {
    Rule container, start_tag, end_tag, content, text, tag_name;
    std::string_view name;
  };
  // The values are matched by position. Six of the members have the same type, so swapping two of
  // them still compiles.
  static constexpr Family kScript{R::html_script,         R::html_script_start_tag,
                                  R::html_script_end_tag, R::html_script_content,
                                  R::html_script_text,    R::html_script_tag_name,
                                  "script"};
  static constexpr Family kStyle{R::html_style,         R::html_style_start_tag,
                                 R::html_style_end_tag, R::html_style_content,
                                 R::html_style_text,    R::html_style_tag_name,
                                 "style"};
  static constexpr Family kTextarea{R::html_textarea,         R::html_textarea_start_tag,
                                    R::html_textarea_end_tag, R::html_textarea_content,
                                    R::html_textarea_text,    R::html_textarea_tag_name,
                                    "textarea"};
  static constexpr Family kTitle{R::html_title,         R::html_title_start_tag,
                                 R::html_title_end_tag, R::html_title_content,
                                 R::html_title_text,    R::html_title_tag_name,
                                 "title"};

  // Lets a test start at a rule chosen at run time. Rules that share a method, such as the quoted
  // values, are listed here with the delimiter they need.
  bool run(Rule r) {
    switch (r) {
      case R::EOI: return EOI();
      case R::template_: return template_();
      case R::template_element: return template_element();
      case R::html_comment: return html_comment();
      case R::html_comment_content: return html_comment_content();
      case R::html_directive: return html_directive();
      case R::directive_content: return directive_content();
      case R::html_processing_instruction: return html_processing_instruction();
      case R::processing_instruction_content: return processing_instruction_content();
      case R::html_raw: return html_raw();
      case R::html_raw_start_tag: return html_raw_start_tag();
      case R::html_raw_end_tag: return html_raw_end_tag();
      case R::html_raw_content: return html_raw_content();
      case R::html_raw_tag_name: return html_raw_tag_name();
      case R::html_text_container: return html_text_container();
      case R::html_tag: return html_tag();
      case R::html_start_tag: return html_start_tag();
      case R::html_end_tag: return html_end_tag();
      case R::html_self_closing_tag: return html_self_closing_tag();
      case R::html_tag_name: return html_tag_name();
      case R::html_attribute: return html_attribute();
      case R::html_meta_attribute_name: return html_meta_attribute_name();
      case R::html_attribute_name: return html_attribute_name();
      case R::html_attribute_value: return html_attribute_value();
      case R::double_quoted_value: return quoted(R::double_quoted_value, "\"");
      case R::single_quoted_value: return quoted(R::single_quoted_value, "'");
      case R::unquoted_value: return unquoted_value();
      case R::template_expression: return template_expression();
      case R::template_comment: return template_comment();
      case R::template_comment_content: return template_comment_content();
      case R::text: return text();
      case R::python_expr: return python_expr();
      case R::python_comment: return python_comment();
      case R::python_str_triple_double: return triple(R::python_str_triple_double, "\"\"\"");
      case R::python_str_triple_single: return triple(R::python_str_triple_single, "'''");
      case R::python_str_double: return escaped(R::python_str_double, "\"");
      case R::python_str_single: return escaped(R::python_str_single, "'");
      case R::python_esc: return python_esc();
      case R::python_nested_curly: return python_nested_curly();
      case R::python_other_char: return python_other_char();
      case R::fill_data_pattern: return fill_data_pattern();
      case R::fill_data_destructure: return fill_data_destructure();
      case R::fill_data_item: return fill_data_item();
      case R::fill_data_rest: return fill_data_rest();
      case R::fill_data_field: return fill_data_field();
      case R::fill_data_identifier: return fill_data_identifier();
      case R::fill_data_ws: return fill_data_ws();
      case R::fill_data_ws_required: return fill_data_ws_required();
      case R::spacing: return spacing();
      case R::spacing_with_whitespace: return spacing_with_whitespace();
      case R::WHITESPACE: return WHITESPACE();
      default: break;
    }
    // The family rules have no case of their own; they are found by comparing with the members of
    // each family.
    for (const Family* f : {&kScript, &kStyle, &kTextarea, &kTitle}) {
      if (r == f->container) return container(*f);
      if (r == f->start_tag) return start_tag(*f);
      if (r == f->end_tag) return end_tag(*f);
      if (r == f->content) return content(*f);
      if (r == f->text) return container_text(*f);
      if (r == f->tag_name) return tag_name(*f);
    }
    // A rule without a method counts as a plain failure that consumes nothing.
    return false;
  }

  // (!stop ANY)*
  template <class Stop>
  bool any_until(Stop&& stop) {
    // The stop is only looked at, not consumed, so the caller must match it afterwards. The loop
    // also ends at the end of the input and succeeds with nothing consumed; a missing terminator
    // shows only when the caller's next literal fails. From "ab-->" with the stop "-->" it takes
    // "ab".
    return zero_or_more([&] { return negative_lookahead(stop) && any_char(); });
  }
  // The callable keeps a view and not a copy, so the characters must outlive it.
  auto lit(std::string_view s) {
    return [this, s] { return literal(s); };
  }

  // Being a rule of its own, the end of input can be named in errors, as in "expected EOI or
  // template_element".
  bool EOI() { return rule<K::Normal>(R::EOI, [&] { return end_of_input(); }); }
  bool template_() {
    // An element that cannot match just ends the loop. It is the EOI after it that turns leftover
    // input into a failure.
    return rule<K::CompoundAtomic>(R::template_, [&] {
      return zero_or_more([&] { return template_element(); }) && EOI();
    });
  }
  bool template_element() {
    return rule<K::Normal>(R::template_element, [&] {
      // The order matters for shared openings. "<!--" also starts with "<!", so comments come
      // before directives. Raw blocks and text containers come before html_tag, which would
      // otherwise take "<script>" as an ordinary start tag and leave its content to be read as
      // markup.
      return html_comment() || html_directive() || html_processing_instruction() || html_raw() ||
             html_text_container() || html_tag() || template_expression() || template_comment() ||
             text();
    });
  }
  bool html_comment() {
    // The opening and closing dashes cannot overlap. In "<!-->" only ">" is left after the
    // opening, so this rule fails and the input matches as a directive with the content "--".
    return rule<K::Normal>(R::html_comment, [&] {
      return literal("<!--") && html_comment_content() && literal("-->");
    });
  }
  bool html_comment_content() {
    return rule<K::Atomic>(R::html_comment_content, [&] { return any_until(lit("-->")); });
  }
  bool html_directive() {
    // The first ">" closes the directive, even one between quotes.
    return rule<K::Atomic>(R::html_directive,
                           [&] { return literal("<!") && directive_content() && literal(">"); });
  }
  bool directive_content() {
    return rule<K::Atomic>(R::directive_content, [&] { return any_until(lit(">")); });
  }
  bool html_processing_instruction() {
    // The closing is ">" alone, so for "<?x?>" the content is "x?".
    return rule<K::Atomic>(R::html_processing_instruction, [&] {
      return literal("<?") && processing_instruction_content() && literal(">");
    });
  }
  bool processing_instruction_content() {
    return rule<K::Atomic>(R::processing_instruction_content, [&] { return any_until(lit(">")); });
  }
  bool html_raw() {
    // Raw blocks do not nest: the content stops at the first complete end tag, whatever start tags
    // it holds. Without an end tag the rule fails and template_element goes on to the later
    // alternatives.
    return rule<K::Normal>(R::html_raw, [&] {
      return html_raw_start_tag() && html_raw_content() && html_raw_end_tag();
    });
  }
  // The form shared by all tags: opening, name, attributes, trailing spacing, closing. In "<div >"
  // the first loop matches the blank but finds no attribute; that round must be undone completely,
  // so that the second loop can match the same blank as spacing. An attribute needs whitespace
  // before it, because spacing_with_whitespace does not match without any.
  template <class Name>
  bool tag_shape(std::string_view open, Name&& name, std::string_view close) {
    return literal(open) && name() &&
           zero_or_more([&] { return spacing_with_whitespace() && html_attribute(); }) &&
           zero_or_more([&] { return spacing(); }) && literal(close);
  }
  bool html_raw_start_tag() {
    return rule<K::Normal>(R::html_raw_start_tag,
                           [&] { return tag_shape("<", [&] { return html_raw_tag_name(); }, ">"); });
  }
  bool html_raw_end_tag() {
    return rule<K::Normal>(R::html_raw_end_tag,
                           [&] { return tag_shape("</", [&] { return html_raw_tag_name(); }, ">"); });
  }
  bool html_raw_content() {
    // The stop is the whole end tag and not just its first characters, so "</z-raw" without a ">"
    // stays content. The tag is tried again at every character.
    return rule<K::Atomic>(R::html_raw_content,
                           [&] { return any_until([&] { return html_raw_end_tag(); }); });
  }
  bool html_raw_tag_name() {
    // The name has no boundary check and is case-sensitive. "<z-rawx>" still fails as a raw tag,
    // because after the name only spacing or the closing may follow.
    return rule<K::Atomic>(R::html_raw_tag_name, [&] { return literal("z-raw"); });
  }
  bool html_text_container() {
    // The four names exclude each other, so at most one family can get past its start tag.
    return rule<K::Normal>(R::html_text_container, [&] {
      return container(kScript) || container(kStyle) || container(kTextarea) || container(kTitle);
    });
  }
  bool container(const Family& f) {
    // The content cannot fail, so after the start tag the end tag alone decides. If it is missing,
    // the whole container fails.
    return rule<K::Normal>(f.container,
                           [&] { return start_tag(f) && content(f) && end_tag(f); });
  }
  bool start_tag(const Family& f) {
    return rule<K::Normal>(f.start_tag,
                           [&] { return tag_shape("<", [&] { return tag_name(f); }, ">"); });
  }
  bool end_tag(const Family& f) {
    return rule<K::Normal>(f.end_tag,
                           [&] { return tag_shape("</", [&] { return tag_name(f); }, ">"); });
  }
  bool content(const Family& f) {
    // Expressions are tried before text, so an end tag inside a string, as in {{ "</script>" }},
    // does not close the container. An unfinished "{{" is neither an expression nor text: the
    // content ends there, the end tag does not match and the container fails.
    return rule<K::Normal>(f.content, [&] {
      return zero_or_more(
          [&] { return template_expression() || template_comment() || container_text(f); });
    });
  }
  bool container_text(const Family& f) {
    return rule<K::Atomic>(f.text, [&] {
      // At least one character is required. An empty match would let the loop in content() repeat
      // without moving on.
      return one_or_more([&] {
        return negative_lookahead(
                   [&] { return end_tag(f) || literal("{{") || literal("{#"); }) &&
               any_char();
      });
    });
  }
  bool tag_name(const Family& f) {
    // Letter case is ignored, so "<SCRIPT>" may be closed by "</script>".
    return rule<K::Atomic>(f.tag_name, [&] { return literal_insensitive(f.name); });
  }
  bool html_tag() {
    // Start and self-closing tags read the same way up to the closing character, so at most one of
    // them matches. The self-closing form starts again from the "<".
    return rule<K::Normal>(R::html_tag, [&] {
      return html_start_tag() || html_end_tag() || html_self_closing_tag();
    });
  }
  bool html_start_tag() {
    return rule<K::CompoundAtomic>(R::html_start_tag,
                                   [&] { return tag_shape("<", [&] { return html_tag_name(); }, ">"); });
  }
  bool html_end_tag() {
    return rule<K::CompoundAtomic>(R::html_end_tag,
                                   [&] { return tag_shape("</", [&] { return html_tag_name(); }, ">"); });
  }
  bool html_self_closing_tag() {
    return rule<K::CompoundAtomic>(R::html_self_closing_tag, [&] {
      // Nothing may stand between "/" and ">", so "<br/ >" is no self-closing tag.
      return tag_shape("<", [&] { return html_tag_name(); }, "/") && literal(">");
    });
  }
  // ASCII letters only. Tag names and text both use this test, so they agree on where "<" may open
  // a tag.
  bool letter() { return char_range('a', 'z') || char_range('A', 'Z'); }
  bool html_tag_name() {
    // Only the first character must be a letter. After it even "<" and "{{" belong to the name, so
    // "<a{{x}}>" has the name "a{{x}}".
    return rule<K::Atomic>(R::html_tag_name, [&] {
      return letter() && any_until([&] {
               return WHITESPACE() || literal("/") || literal(">") || literal("{#");
             });
    });
  }
  bool html_attribute() {
    // The meta name must be tried first, since the ordinary name would accept "#z-key" too. A
    // value that does not match is dropped and not an error here: for "b=" the attribute is "b",
    // and the tag then fails at "=".
    return rule<K::Normal>(R::html_attribute, [&] {
      return (html_meta_attribute_name() || html_attribute_name()) &&
             optional([&] { return html_attribute_value(); });
    });
  }
  // Quotes are not among the stops, so a stray quote becomes part of a name.
  bool name_stop() {
    return WHITESPACE() || literal("=") || literal("/") || literal(">") || literal("<") ||
           literal("{#");
  }
  bool html_meta_attribute_name() {
    return rule<K::Atomic>(R::html_meta_attribute_name, [&] {
      return literal("#z-") && any_until([&] { return name_stop(); });
    });
  }
  bool html_attribute_name() {
    return rule<K::Atomic>(R::html_attribute_name, [&] {
      // An empty name must fail, or an attribute could match in front of ">" without consuming
      // anything.
      return one_or_more([&] { return negative_lookahead([&] { return name_stop(); }) && any_char(); });
    });
  }
  bool html_attribute_value() {
    // Blanks may surround "=", but template comments may not. In "a{# c #}=1" the name ends at
    // "{#" and no value follows it.
    return rule<K::Normal>(R::html_attribute_value, [&] {
      return zero_or_more([&] { return WHITESPACE(); }) && literal("=") &&
             zero_or_more([&] { return WHITESPACE(); }) &&
             (quoted(R::double_quoted_value, "\"") || quoted(R::single_quoted_value, "'") ||
              unquoted_value());
    });
  }
  // A backslash has no meaning here: the next quote of the same kind closes the value.
  bool quoted(Rule r, std::string_view q) {
    return rule<K::Atomic>(r, [&] { return literal(q) && any_until(lit(q)) && literal(q); });
  }
  bool unquoted_value() {
    // "/" is allowed, so an unquoted value takes the slash of "a.png/". "=" is not: from "a=b=c"
    // the value is "b", and the rest makes the tag fail.
    return rule<K::Atomic>(R::unquoted_value, [&] {
      return one_or_more([&] {
        return negative_lookahead([&] {
                 return WHITESPACE() || literal("\"") || literal("'") || literal("=") ||
                        literal("<") || literal(">") || literal("{#");
               }) &&
               any_char();
      });
    });
  }
  bool template_expression() {
    // python_expr takes blanks as ordinary characters, so for "{{ x }}" it covers "x " with the
    // trailing blank, and the second loop finds nothing left. It may also be empty, so "{{}}"
    // matches.
    return rule<K::CompoundAtomic>(R::template_expression, [&] {
      return literal("{{") && zero_or_more([&] { return WHITESPACE(); }) && python_expr() &&
             zero_or_more([&] { return WHITESPACE(); }) && literal("}}");
    });
  }
  bool template_comment() {
    // Comments do not nest, and the first "#}" ends them. The "#" of the opening does not count
    // for the closing: "{#}" is unfinished, while "{##}" is an empty comment.
    return rule<K::Atomic>(R::template_comment, [&] {
      return literal("{#") && template_comment_content() && literal("#}");
    });
  }
  bool template_comment_content() {
    return rule<K::Atomic>(R::template_comment_content, [&] { return any_until(lit("#}")); });
  }
  bool text() {
    // Each character is checked before it is taken. A "<" at the end of the input is still text,
    // but "{{" and "{#" are refused even when unfinished, which makes the template fail there.
    return rule<K::Atomic>(R::text, [&] {
      return one_or_more([&] {
        return negative_lookahead([&] {
                 return sequence([&] {
                   return literal("<") &&
                          (letter() || literal("/") || literal("!") || literal("?"));
                 });
               }) &&
               negative_lookahead(lit("{{")) && negative_lookahead(lit("{#")) && any_char();
      });
    });
  }
  bool python_expr() {
    // Triple quotes come before single ones, or three quotes would be read as an empty string and
    // the start of another. An unclosed quote fails every string rule and is then taken by
    // python_other_char. The loop ends at a "}" or at a "{" without a partner.
    return rule<K::CompoundAtomic>(R::python_expr, [&] {
      return zero_or_more([&] {
        return python_comment() || triple(R::python_str_triple_double, "\"\"\"") ||
               triple(R::python_str_triple_single, "'''") ||
               escaped(R::python_str_double, "\"") || escaped(R::python_str_single, "'") ||
               python_nested_curly() || python_other_char();
      });
    });
  }
  bool python_comment() {
    // "}}" ends the comment as a line break does, so "{{ x # note }}" is still closed. A single
    // "}" stays in the comment.
    return rule<K::Atomic>(R::python_comment, [&] {
      return literal("#") &&
             any_until([&] { return literal("\r") || literal("\n") || literal("}}"); });
    });
  }
  // Escapes are not handled: the first three quotes in a row close the string, even after a
  // backslash.
  bool triple(Rule r, std::string_view q) {
    return rule<K::Atomic>(r, [&] { return literal(q) && any_until(lit(q)) && literal(q); });
  }
  // The escape is tried first, so an escaped quote does not close the string. Two backslashes form
  // one pair, and a quote after them closes. Line breaks are accepted inside.
  bool escaped(Rule r, std::string_view q) {
    return rule<K::Atomic>(r, [&] {
      return literal(q) && zero_or_more([&] {
               return python_esc() || (negative_lookahead(lit(q)) && any_char());
             }) &&
             literal(q);
    });
  }
  bool python_esc() {
    return rule<K::Silent>(R::python_esc, [&] { return literal("\\") && any_char(); });
  }
  // Pairs the braces inside an expression. In {{ {"a": 1}}} the first "}" closes the dict and the
  // other two close the expression.
  bool python_nested_curly() {
    // Bounds the recursion through python_expr. Deeper braces count as a failed match, so the
    // limit has to be the one the other grammar uses for the two to agree.
    if (depth_ >= kMaxBraceNesting) return false;
    ++depth_;
    bool ok = rule<K::Silent>(R::python_nested_curly,
                              [&] { return literal("{") && python_expr() && literal("}"); });
    // The result is kept so that the level is given back on failure as well. A leaked level would
    // make later braces reach the limit too early.
    --depth_;
    return ok;
  }
  bool python_other_char() {
    return rule<K::Normal>(R::python_other_char, [&] {
      return negative_lookahead(lit("}")) && negative_lookahead(lit("{")) && any_char();
    });
  }
  bool fill_data_pattern() {
    // The pattern must cover the input from its first character to its end; only blanks may
    // surround it.
    return rule<K::CompoundAtomic>(R::fill_data_pattern, [&] {
      return start_of_input() && fill_data_ws() &&
             (fill_data_destructure() || fill_data_identifier()) && fill_data_ws() && EOI();
    });
  }
  bool fill_data_destructure() {
    // At least one item is required, so "{}" fails. For "{a, }" the loop tries a second item after
    // the comma, fails and goes back to before the comma, which the optional comma then takes.
    return rule<K::Normal>(R::fill_data_destructure, [&] {
      return literal("{") && fill_data_ws() && fill_data_item() && zero_or_more([&] {
               return fill_data_ws() && literal(",") && fill_data_ws() && fill_data_item();
             }) &&
             fill_data_ws() && optional(lit(",")) && fill_data_ws() && literal("}");
    });
  }
  bool fill_data_item() {
    // Rest items may stand anywhere and more than once as far as the grammar goes: "{**a, b, **c}"
    // matches.
    return rule<K::Normal>(R::fill_data_item, [&] { return fill_data_rest() || fill_data_field(); });
  }
  bool fill_data_rest() {
    return rule<K::Normal>(R::fill_data_rest,
                           [&] { return literal("**") && fill_data_ws() && fill_data_identifier(); });
  }
  bool fill_data_field() {
    // Blanks are required on both sides of "as". In "{a asb}" the optional part is dropped, the
    // field is "a", and the destructuring then fails at "asb".
    return rule<K::Normal>(R::fill_data_field, [&] {
      return fill_data_identifier() && optional([&] {
               return fill_data_ws_required() && literal("as") && fill_data_ws_required() &&
                      fill_data_identifier();
             });
    });
  }
  // Decodes with a copy of the position, so a character of the wrong class leaves pos_ where it
  // was. The end check must come first, as there would be nothing to decode.
  bool xid(bool start) {
    if (at_end()) return false;
    std::size_t i = pos_;
    char32_t c = utf8::decode(input_, i);
    if (!(start ? unicode::is_xid_start(c) : unicode::is_xid_continue(c))) return false;
    pos_ = i;
    return true;
  }
  bool fill_data_identifier() {
    // "_" is named apart because Unicode does not count it as an identifier start. Digits are
    // accepted only after the first character, and words such as "as" are not reserved.
    return rule<K::Atomic>(R::fill_data_identifier, [&] {
      return (literal("_") || xid(true)) &&
             zero_or_more([&] { return literal("_") || xid(false); });
    });
  }
  bool fill_data_ws() {
    return rule<K::Silent>(R::fill_data_ws, [&] { return zero_or_more([&] { return WHITESPACE(); }); });
  }
  bool fill_data_ws_required() {
    return rule<K::Silent>(R::fill_data_ws_required,
                           [&] { return one_or_more([&] { return WHITESPACE(); }); });
  }
  bool spacing() {
    // Exactly one blank or one comment; the repetition is up to tag_shape.
    return rule<K::CompoundAtomic>(R::spacing, [&] { return WHITESPACE() || template_comment(); });
  }
  bool spacing_with_whitespace() {
    // At least one whitespace character is required, with comments allowed on either side. "{# c
    // #} " matches, while "{# c #}" alone does not, so a comment by itself does not separate an
    // attribute from what precedes it.
    return rule<K::CompoundAtomic>(R::spacing_with_whitespace, [&] {
      return one_or_more([&] {
        return zero_or_more([&] { return template_comment(); }) && WHITESPACE() &&
               zero_or_more([&] { return template_comment(); });
      });
    });
  }
  bool WHITESPACE() {
    // The rule is silent, so a blank shows up only as text of the match around it. Other blank
    // characters, such as a form feed, are not included.
    return rule<K::Silent>(R::WHITESPACE, [&] {
      return literal(" ") || literal("\t") || literal("\n") || literal("\r");
    });
  }

 private:
  // Number of python_nested_curly calls now open. Each call gives its level back, so the count is
  // 0 again once a parse has ended.
  int depth_ = 0;
};

}  // namespace zelvo::grammar::testing
