// The template grammar, one function per rule. Each function carries its rule's
// definition above it in the grammar notation:
//
//   "abc" literal, "abc"i literal without ASCII case, [a-z] range, ANY one
//   character, SOI/EOI start/end of input, e1 e2 sequence, e1 / e2 ordered choice,
//   e* e+ e? repetition and option, &e !e lookahead.
//
// Two kinds of shortcut keep the functions fast without changing what they
// recognise or record:
//  - A rule that fails before making any rule call of its own (typically on its
//    first literal) returns `reject(rule)`, and a rule with no rule calls inside
//    it (every atomic rule) that matches returns `leaf(rule, end)`; both do the
//    bookkeeping that the full call would do.
//  - Atomic rules, which record nothing inside, compute their extent by direct
//    scans. Repetitions of the form (!"lit" ANY)* run as searches, and every
//    search whose answer may be asked for again from a later position (the end
//    of an HTML comment, the next end tag of a text container, the closing
//    quote of a Python string, ...) remembers its last answer, so repeated
//    failing searches stay linear.
//  - The first run of a parse records no attempts, so where it is plain (see
//    ParserRuntime::plain) the rules of tags, attributes and template
//    elements write their matches directly, and a streamed python_expr, whose
//    only match is its extent, is found by one scan over its items.
#include "template_grammar/grammar.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/ascii.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "template_grammar/runtime.h"

namespace zelvo::grammar {
namespace {

using R = Rule;
using K = RuleKind;

constexpr bool is_ws(unsigned char c) {
  constexpr std::uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
  return c <= ' ' && ((kSpaces >> c) & 1) != 0;
}

// Byte classes for the scans of tag names, attribute names and unquoted values:
// a byte stops a scan of a class when its bit is set. "{" stops every class, but
// only when "#" follows it.
enum : std::uint8_t { kStopTagName = 1, kStopAttrName = 2, kStopUnquoted = 4 };

constexpr std::array<std::uint8_t, 256> make_stop_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kStopTagName | kStopAttrName | kStopUnquoted;
  t['/'] |= kStopTagName | kStopAttrName;
  t['>'] |= kStopTagName | kStopAttrName | kStopUnquoted;
  t['='] |= kStopAttrName | kStopUnquoted;
  t['<'] |= kStopAttrName | kStopUnquoted;
  t['"'] |= kStopUnquoted;
  t['\''] |= kStopUnquoted;
  t['{'] = kStopTagName | kStopAttrName | kStopUnquoted;
  return t;
}
constexpr std::array<std::uint8_t, 256> kStop = make_stop_table();

// Where a text run may stop: "<" and "{" (decided by the byte after them).
constexpr std::array<bool, 256> make_text_table() {
  std::array<bool, 256> t{};
  t['<'] = true;
  t['{'] = true;
  return t;
}
constexpr std::array<bool, 256> kTextStop = make_text_table();

// Bytes that start a Python expression character some rule other than
// python_other_char may match: comments, strings and braces.
constexpr std::array<bool, 256> make_python_table() {
  std::array<bool, 256> t{};
  for (unsigned char c : {'#', '"', '\'', '{', '}'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kPythonStop = make_python_table();

// The last answer of a forward search: the first hit at or after `from` is `at`,
// so the same answer holds for any later start up to `at`.
struct Memo {
  std::size_t from = SIZE_MAX;
  std::size_t at = 0;
};

// The four text-container families: the same shape with their own rules.
struct Family {
  Rule container, start_tag, end_tag, content, text, tag_name;
  std::string_view name;
  int index;  // of the family's end-tag search memo
};
constexpr Family kScript{R::html_script,         R::html_script_start_tag, R::html_script_end_tag,
                         R::html_script_content, R::html_script_text,      R::html_script_tag_name,
                         "script",               0};
constexpr Family kStyle{R::html_style,         R::html_style_start_tag, R::html_style_end_tag,
                        R::html_style_content, R::html_style_text,      R::html_style_tag_name,
                        "style",               1};
constexpr Family kTextarea{R::html_textarea,         R::html_textarea_start_tag,
                           R::html_textarea_end_tag, R::html_textarea_content,
                           R::html_textarea_text,    R::html_textarea_tag_name,
                           "textarea",               2};
constexpr Family kTitle{R::html_title,         R::html_title_start_tag, R::html_title_end_tag,
                        R::html_title_content, R::html_title_text,      R::html_title_tag_name,
                        "title",               3};
constexpr int kRawEndTagMemo = 4;

class TemplateGrammar : public ParserRuntime {
 public:
  using ParserRuntime::ParserRuntime;

  bool run(Rule start);

  // Streams the top-level elements of `template` to `sink` (see grammar_parse_elements).
  void set_sink(ElementSink* sink) { sink_ = sink; }

  bool nesting_exceeded() const { return nesting_exceeded_; }
  std::size_t nesting_exceeded_at() const { return nesting_exceeded_at_; }

 private:
  using RuleFn = bool (TemplateGrammar::*)();
  static const std::array<RuleFn, kRuleCount> kRuleTable;

  // ---- Document, comments, directives, processing instructions, raw elements

  // EOI = succeeds, consuming nothing, only at the end of the input
  bool EOI() {
    if (!end_of_input()) return reject(R::EOI);
    return leaf(R::EOI, pos_);
  }

  // template = template_element* EOI                                (compound-atomic)
  bool template_() {
    return rule<K::CompoundAtomic>(R::template_, [&] {
      zero_or_more([&] {
        const std::size_t index = matches_.size();
        if (!template_element()) return false;
        // An element of the top level is final once matched: hand it over and
        // drop its matches.
        if (sink_ != nullptr && matches_.size() > index) {
          sink_->top_level_element(GrammarMatch(input_, matches_.data(), static_cast<std::uint32_t>(index)));
          matches_.truncate(index);
        }
        return true;
      });
      return EOI();
    });
  }

  // template_element = html_comment / html_directive / html_processing_instruction
  //                  / html_raw / html_text_container / html_tag
  //                  / template_expression / template_comment / text
  bool template_element() {
    if (plain()) {
      const std::size_t start = pos_;
      const std::size_t index = open_match(R::template_element);
      if (element_choice(true)) return close_match(index);
      matches_.truncate(index);
      pos_ = start;
      return false;
    }
    return rule<K::Normal>(R::template_element, [&] {
      if (!recording_attempts()) return element_choice(false);
      return html_comment() || html_directive() || html_processing_instruction() || html_raw() ||
             html_text_container() || html_tag() || template_expression() || template_comment() ||
             text();
    });
  }

  // The choice of template_element in a run that records no attempts (whose
  // only answer is what matches). The first six alternatives open with "<"
  // and the next two with "{": it tries only those that can match at this
  // byte, since the others fail without a trace, and keeps the order of the
  // rest. `plain_run` says that the run is plain (see ParserRuntime::plain).
  bool element_choice(bool plain_run) {
    const unsigned char c = peek();
    if (c == '{') return template_expression() || template_comment() || text();
    if (c != '<') return text();
    // After "<" the next byte decides which of the six can match: "!" a
    // comment or a directive, "?" a processing instruction, "/" an end tag, a
    // letter a raw element ("z-raw"), a text container (a name that starts
    // with "s" or "t") or a tag, anything else text alone.
    const unsigned char next = peek(1);
    switch (next) {
      case '!':
        return html_comment() || html_directive() || text();
      case '?':
        return html_processing_instruction() || text();
      case '/':
        return (plain_run ? plain_tag() : html_tag()) || text();
      default:
        break;
    }
    if (!ascii::is_letter(static_cast<char>(next))) return text();
    const unsigned char folded = next | 0x20;
    return (next == 'z' && html_raw()) ||
           ((folded == 's' || folded == 't') && html_text_container()) ||
           (plain_run ? plain_tag() : html_tag()) || text();
  }

  // html_comment = "<!--" html_comment_content "-->"
  bool html_comment() {
    if (!starts_with("<!--")) return reject(R::html_comment);
    return rule<K::Normal>(R::html_comment, [&] {
      return literal("<!--") && html_comment_content() && literal("-->");
    });
  }

  // html_comment_content = (!"-->" ANY)*                            (atomic)
  bool html_comment_content() {
    return leaf(R::html_comment_content, find_memo(memo_comment_close_, "-->", pos_));
  }

  // html_directive = "<!" directive_content ">"                     (atomic)
  bool html_directive() {
    if (!starts_with("<!")) return reject(R::html_directive);
    return rule<K::Atomic>(R::html_directive, [&] {
      return literal("<!") && directive_content() && literal(">");
    });
  }

  // directive_content = (!">" ANY)*                                 (atomic)
  bool directive_content() { return leaf(R::directive_content, find_memo(memo_gt_, ">", pos_)); }

  // html_processing_instruction = "<?" processing_instruction_content ">"   (atomic)
  bool html_processing_instruction() {
    if (!starts_with("<?")) return reject(R::html_processing_instruction);
    return rule<K::Atomic>(R::html_processing_instruction, [&] {
      return literal("<?") && processing_instruction_content() && literal(">");
    });
  }

  // processing_instruction_content = (!">" ANY)*                    (atomic)
  bool processing_instruction_content() {
    return leaf(R::processing_instruction_content, find_memo(memo_gt_, ">", pos_));
  }

  // html_raw = html_raw_start_tag html_raw_content html_raw_end_tag
  bool html_raw() {
    // Without "<" the start tag fails at once, and its one attempt stands for html_raw.
    if (peek() != '<') return reject(R::html_raw_start_tag);
    // Unless "z-raw" follows, the start tag matches "<" and fails at its name
    // one byte on, and that attempt is all that the rule leaves.
    if (fails_at_name(R::html_raw_tag_name, [&] { return starts_with("z-raw"); })) return false;
    return rule<K::Normal>(R::html_raw, [&] {
      return html_raw_start_tag() && html_raw_content() && html_raw_end_tag();
    });
  }

  // html_raw_start_tag = "<" html_raw_tag_name (spacing_with_whitespace html_attribute)* spacing* ">"
  bool html_raw_start_tag() {
    if (peek() != '<') return reject(R::html_raw_start_tag);
    if (plain()) return plain_named_tag(R::html_raw_start_tag, 1, [&] { return html_raw_tag_name(); });
    return rule<K::Normal>(R::html_raw_start_tag,
                           [&] { return tag_shape("<", [&] { return html_raw_tag_name(); }, ">"); });
  }

  // html_raw_end_tag = "</" html_raw_tag_name (spacing_with_whitespace html_attribute)* spacing* ">"
  bool html_raw_end_tag() {
    if (!starts_with("</")) return reject(R::html_raw_end_tag);
    if (plain()) return plain_named_tag(R::html_raw_end_tag, 2, [&] { return html_raw_tag_name(); });
    return rule<K::Normal>(R::html_raw_end_tag,
                           [&] { return tag_shape("</", [&] { return html_raw_tag_name(); }, ">"); });
  }

  // html_raw_content = (!html_raw_end_tag ANY)*                     (atomic)
  bool html_raw_content() {
    return leaf(R::html_raw_content,
                next_end_tag(memo_end_tag_[kRawEndTagMemo], pos_, [&] { return html_raw_end_tag(); }));
  }

  // html_raw_tag_name = "z-raw"                                     (atomic)
  bool html_raw_tag_name() {
    if (!starts_with("z-raw")) return reject(R::html_raw_tag_name);
    return leaf(R::html_raw_tag_name, pos_ + 5);
  }

  // ---- Text containers

  // html_text_container = html_script / html_style / html_textarea / html_title
  bool html_text_container() {
    // Without "<" each family fails at its start tag: four attempts, which this
    // rule's own attempt replaces.
    if (peek() != '<') return reject(R::html_text_container);
    // Unless a family's name follows, each family matches "<" and fails at its
    // tag name one byte on; those four attempts are all that the families leave.
    const Family* follows = following_family();
    if (follows == nullptr) {
      ++pos_;
      for (const Family* f : {&kScript, &kStyle, &kTextarea, &kTitle}) reject(f->tag_name);
      --pos_;
      return false;
    }
    // A run that records no attempts tries only the family whose name follows
    // (no family's name starts another's, so the others fail at their names).
    if (plain()) {
      return rule<K::Normal>(R::html_text_container, [&] { return container(*follows); });
    }
    return rule<K::Normal>(R::html_text_container,
                           [&] { return html_script() || html_style() || html_textarea() || html_title(); });
  }

  // Each family F of script, style, textarea and title:
  //   html_F            = html_F_start_tag html_F_content html_F_end_tag
  //   html_F_start_tag  = "<" html_F_tag_name (spacing_with_whitespace html_attribute)* spacing* ">"
  //   html_F_end_tag    = "</" html_F_tag_name (spacing_with_whitespace html_attribute)* spacing* ">"
  //   html_F_content    = (template_expression / template_comment / html_F_text)*
  //   html_F_text       = (!(html_F_end_tag / "{{" / "{#") ANY)+        (atomic)
  //   html_F_tag_name   = "F"i                                           (atomic)
  bool container(const Family& f) {
    return rule<K::Normal>(f.container, [&] {
      return container_start_tag(f) && container_content(f) && container_end_tag(f);
    });
  }
  bool container_start_tag(const Family& f) {
    if (peek() != '<') return reject(f.start_tag);
    if (plain()) return plain_named_tag(f.start_tag, 1, [&] { return container_tag_name(f); });
    return rule<K::Normal>(f.start_tag,
                           [&] { return tag_shape("<", [&] { return container_tag_name(f); }, ">"); });
  }
  bool container_end_tag(const Family& f) {
    if (!starts_with("</")) return reject(f.end_tag);
    if (plain()) return plain_named_tag(f.end_tag, 2, [&] { return container_tag_name(f); });
    return rule<K::Normal>(f.end_tag,
                           [&] { return tag_shape("</", [&] { return container_tag_name(f); }, ">"); });
  }
  bool container_content(const Family& f) {
    return rule<K::Normal>(f.content, [&] {
      return zero_or_more(
          [&] { return template_expression() || template_comment() || container_text(f); });
    });
  }
  bool container_text(const Family& f) {
    std::size_t end_tag =
        next_end_tag(memo_end_tag_[f.index], pos_, [&] { return container_end_tag(f); });
    std::size_t stop = std::min(end_tag, next_template_open(pos_));
    if (stop == pos_) return reject(f.text);
    return leaf(f.text, stop);
  }
  bool container_tag_name(const Family& f) {
    const std::size_t start = pos_;
    if (!literal_insensitive(f.name)) return reject(f.tag_name);
    pos_ = start;
    return leaf(f.tag_name, start + f.name.size());
  }

  // The family whose tag name follows the "<" here, if any.
  const Family* following_family() const {
    // Every family's name starts with "s" or "t".
    const unsigned char first = peek(1) | 0x20;
    if (first != 's' && first != 't') return nullptr;
    for (const Family* f : {&kScript, &kStyle, &kTextarea, &kTitle}) {
      if (input_.size() - pos_ - 1 >= f->name.size() &&
          ascii::iequals(input_.substr(pos_ + 1, f->name.size()), f->name)) {
        return f;
      }
    }
    return nullptr;
  }

  // For a rule that opens with "<" and a tag name: when `named` says no name
  // follows the "<" here, the rule fails at the name one byte on, and its only
  // attempt is that of `name_rule` there; records it and answers true.
  template <class Named>
  bool fails_at_name(Rule name_rule, Named&& named) {
    ++pos_;
    const bool fails = !named();
    if (fails) reject(name_rule);
    --pos_;
    return fails;
  }

  bool html_script() { return container(kScript); }
  bool html_script_start_tag() { return container_start_tag(kScript); }
  bool html_script_end_tag() { return container_end_tag(kScript); }
  bool html_script_content() { return container_content(kScript); }
  bool html_script_text() { return container_text(kScript); }
  bool html_script_tag_name() { return container_tag_name(kScript); }
  bool html_style() { return container(kStyle); }
  bool html_style_start_tag() { return container_start_tag(kStyle); }
  bool html_style_end_tag() { return container_end_tag(kStyle); }
  bool html_style_content() { return container_content(kStyle); }
  bool html_style_text() { return container_text(kStyle); }
  bool html_style_tag_name() { return container_tag_name(kStyle); }
  bool html_textarea() { return container(kTextarea); }
  bool html_textarea_start_tag() { return container_start_tag(kTextarea); }
  bool html_textarea_end_tag() { return container_end_tag(kTextarea); }
  bool html_textarea_content() { return container_content(kTextarea); }
  bool html_textarea_text() { return container_text(kTextarea); }
  bool html_textarea_tag_name() { return container_tag_name(kTextarea); }
  bool html_title() { return container(kTitle); }
  bool html_title_start_tag() { return container_start_tag(kTitle); }
  bool html_title_end_tag() { return container_end_tag(kTitle); }
  bool html_title_content() { return container_content(kTitle); }
  bool html_title_text() { return container_text(kTitle); }
  bool html_title_tag_name() { return container_tag_name(kTitle); }

  // ---- Tags and attributes

  // open name (spacing_with_whitespace html_attribute)* spacing* close
  template <class Name>
  bool tag_shape(std::string_view open, Name&& name, std::string_view close) {
    return literal(open) && name() &&
           zero_or_more([&] { return spacing_with_whitespace() && html_attribute(); }) &&
           zero_or_more([&] { return spacing(); }) && literal(close);
  }

  // html_tag = html_start_tag / html_end_tag / html_self_closing_tag
  bool html_tag() {
    // Without "<" all three fail at once; this rule's attempt replaces theirs.
    if (peek() != '<') return reject(R::html_tag);
    if (plain()) return plain_tag();
    return rule<K::Normal>(R::html_tag,
                           [&] { return html_start_tag() || html_end_tag() || html_self_closing_tag(); });
  }

  // html_start_tag = "<" html_tag_name (spacing_with_whitespace html_attribute)* spacing* ">"
  //                                                                 (compound-atomic)
  bool html_start_tag() {
    if (peek() != '<') return reject(R::html_start_tag);
    if (fails_at_name(R::html_tag_name, [&] { return ascii::is_letter(peek()); })) return false;
    return rule<K::CompoundAtomic>(R::html_start_tag,
                                   [&] { return tag_shape("<", [&] { return html_tag_name(); }, ">"); });
  }

  // html_end_tag = "</" html_tag_name (spacing_with_whitespace html_attribute)* spacing* ">"
  //                                                                 (compound-atomic)
  bool html_end_tag() {
    if (!starts_with("</")) return reject(R::html_end_tag);
    return rule<K::CompoundAtomic>(R::html_end_tag,
                                   [&] { return tag_shape("</", [&] { return html_tag_name(); }, ">"); });
  }

  // html_self_closing_tag = "<" html_tag_name (spacing_with_whitespace html_attribute)* spacing* "/" ">"
  //                                                                 (compound-atomic)
  bool html_self_closing_tag() {
    if (peek() != '<') return reject(R::html_self_closing_tag);
    if (fails_at_name(R::html_tag_name, [&] { return ascii::is_letter(peek()); })) return false;
    return rule<K::CompoundAtomic>(R::html_self_closing_tag,
                                   [&] { return tag_shape("<", [&] { return html_tag_name(); }, "/>"); });
  }

  // html_tag in a plain run (see ParserRuntime::plain), with the matches the
  // rule makes. The start tag and the self-closing tag read the same up to
  // their close, and an end tag ("</") fails as the other two, so the shape is
  // read once and the close decides which of the three matched.
  bool plain_tag() {
    const std::size_t start = pos_;
    const bool end_tag = peek(1) == '/';
    const std::size_t name = start + (end_tag ? 2 : 1);
    if (!ascii::is_letter(static_cast<char>(peek(name - start)))) return false;
    const std::size_t base = open_match(R::html_tag);
    open_match(end_tag ? R::html_end_tag : R::html_start_tag);
    pos_ = name;
    plain_leaf(R::html_tag_name, scan(name + 1, kStopTagName));
    plain_attributes();
    if (peek() == '>') {
      ++pos_;
    } else if (!end_tag && starts_with("/>")) {
      pos_ += 2;
      matches_[base + 1].rule = R::html_self_closing_tag;
    } else {
      pos_ = start;
      matches_.truncate(base);
      return false;
    }
    close_match(base + 1);
    return close_match(base);
  }

  // A text container's or raw element's start or end tag `r` in a plain run:
  // `open` ("<" or "</"), the name that `name` matches, attributes and ">".
  template <class Name>
  bool plain_named_tag(Rule r, std::size_t open, Name&& name) {
    const std::size_t start = pos_;
    const std::size_t index = open_match(r);
    pos_ += open;
    if (name()) {
      plain_attributes();
      if (peek() == '>') {
        ++pos_;
        return close_match(index);
      }
    }
    pos_ = start;
    matches_.truncate(index);
    return false;
  }

  // (spacing_with_whitespace html_attribute)* spacing* in a plain run.
  void plain_attributes() {
    for (;;) {
      const unsigned char c = peek();
      if (!is_ws(c) && c != '{') break;  // spacing_with_whitespace fails here
      const std::size_t at = pos_, count = matches_.size();
      bool spaced;
      if (is_ws(c)) {
        // A run of whitespace that no template comment follows is the whole
        // match (as spacing_with_whitespace makes it).
        const std::size_t end = whitespace_end(at + 1);
        spaced = input_.substr(end, 2) != "{#" ? plain_leaf(R::spacing_with_whitespace, end)
                                               : spacing_with_whitespace();
      } else {
        spaced = spacing_with_whitespace();
      }
      if (spaced && plain_attribute()) continue;
      pos_ = at;
      matches_.truncate(count);
      break;
    }
    // spacing*: one whitespace character a match, or a template comment.
    for (;;) {
      const unsigned char c = peek();
      if (is_ws(c)) {
        plain_leaf(R::spacing, pos_ + 1);
      } else if (c != '{' || !spacing()) {
        break;
      }
    }
  }

  // html_attribute in a plain run.
  bool plain_attribute() {
    const std::size_t start = pos_;
    std::size_t name_end;
    Rule name_rule;
    if (starts_with("#z-")) {
      name_rule = R::html_meta_attribute_name;
      name_end = scan(start + 3, kStopAttrName);
    } else {
      name_rule = R::html_attribute_name;
      name_end = scan(start, kStopAttrName);
      if (name_end == start) return false;
    }
    const std::size_t index = open_match(R::html_attribute);
    plain_leaf(name_rule, name_end);
    // html_attribute_value?
    const unsigned char c = peek();
    if (c == '=' || is_ws(c)) plain_attribute_value();
    return close_match(index);
  }

  // html_attribute_value in a plain run; leaves everything as it was when it fails.
  void plain_attribute_value() {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    const std::size_t start = pos_;
    std::size_t i = start;
    while (i < n && is_ws(s[i])) ++i;
    if (i >= n || s[i] != '=') return;
    i = whitespace_end(i + 1);
    // double_quoted_value / single_quoted_value / unquoted_value: an unclosed
    // quote fails all three, since a quote stops an unquoted value.
    std::size_t end;
    Rule value;
    const unsigned char c = i < n ? s[i] : 0;
    if (c == '"' || c == '\'') {
      value = c == '"' ? R::double_quoted_value : R::single_quoted_value;
      const std::size_t close =
          find_byte_memo(c == '"' ? memo_double_quote_ : memo_single_quote_, static_cast<char>(c), i + 1);
      if (close == n) return;
      end = close + 1;
    } else {
      value = R::unquoted_value;
      end = scan(i, kStopUnquoted);
      if (end == i) return;
    }
    const std::size_t index = open_match(R::html_attribute_value);
    pos_ = i;
    plain_leaf(value, end);
    close_match(index);
  }

  // html_tag_name = [a-zA-Z] (!(WHITESPACE / "/" / ">" / "{#") ANY)*   (atomic)
  bool html_tag_name() {
    if (!ascii::is_letter(peek())) return reject(R::html_tag_name);
    return leaf(R::html_tag_name, scan(pos_ + 1, kStopTagName));
  }

  // html_attribute = (html_meta_attribute_name / html_attribute_name) html_attribute_value?
  bool html_attribute() {
    return rule<K::Normal>(R::html_attribute, [&] {
      return (html_meta_attribute_name() || html_attribute_name()) &&
             optional([&] { return html_attribute_value(); });
    });
  }

  // html_meta_attribute_name = "#z-" (!(WHITESPACE / "=" / "/" / ">" / "<" / "{#") ANY)*   (atomic)
  bool html_meta_attribute_name() {
    if (!starts_with("#z-")) return reject(R::html_meta_attribute_name);
    return leaf(R::html_meta_attribute_name, scan(pos_ + 3, kStopAttrName));
  }

  // html_attribute_name = (!(WHITESPACE / "=" / "/" / ">" / "<" / "{#") ANY)+   (atomic)
  bool html_attribute_name() {
    std::size_t end = scan(pos_, kStopAttrName);
    if (end == pos_) return reject(R::html_attribute_name);
    return leaf(R::html_attribute_name, end);
  }

  // html_attribute_value = WHITESPACE* "=" WHITESPACE*
  //                        (double_quoted_value / single_quoted_value / unquoted_value)
  bool html_attribute_value() {
    if (peek() != '=' && !is_ws(peek())) return reject(R::html_attribute_value);
    return rule<K::Normal>(R::html_attribute_value, [&] {
      zero_or_more([&] { return WHITESPACE(); });
      if (!literal("=")) return false;
      zero_or_more([&] { return WHITESPACE(); });
      return double_quoted_value() || single_quoted_value() || unquoted_value();
    });
  }

  // double_quoted_value = "\"" (!"\"" ANY)* "\""                   (atomic)
  bool double_quoted_value() { return quoted_value(R::double_quoted_value, '"', memo_double_quote_); }

  // single_quoted_value = "'" (!"'" ANY)* "'"                      (atomic)
  bool single_quoted_value() { return quoted_value(R::single_quoted_value, '\'', memo_single_quote_); }

  bool quoted_value(Rule r, char quote, Memo& memo) {
    if (peek() != static_cast<unsigned char>(quote)) return reject(r);
    std::size_t close = find_byte_memo(memo, quote, pos_ + 1);
    if (close == input_.size()) return reject(r);
    return leaf(r, close + 1);
  }

  // unquoted_value = (!(WHITESPACE / "\"" / "'" / "=" / "<" / ">" / "{#") ANY)+   (atomic)
  bool unquoted_value() {
    std::size_t end = scan(pos_, kStopUnquoted);
    if (end == pos_) return reject(R::unquoted_value);
    return leaf(R::unquoted_value, end);
  }

  // ---- Template expressions, comments, text and Python expressions

  // template_expression = "{{" WHITESPACE* python_expr WHITESPACE* "}}"   (compound-atomic)
  bool template_expression() {
    if (!starts_with("{{")) return reject(R::template_expression);
    return rule<K::CompoundAtomic>(R::template_expression, [&] {
      pos_ += 2;
      zero_or_more([&] { return WHITESPACE(); });
      if (!python_expr()) return false;
      zero_or_more([&] { return WHITESPACE(); });
      return literal("}}");
    });
  }

  // template_comment = "{#" template_comment_content "#}"          (atomic)
  bool template_comment() {
    if (!starts_with("{#")) return reject(R::template_comment);
    return rule<K::Atomic>(R::template_comment, [&] {
      return literal("{#") && template_comment_content() && literal("#}");
    });
  }

  // template_comment_content = (!"#}" ANY)*                         (atomic)
  bool template_comment_content() {
    return leaf(R::template_comment_content, find_memo(memo_template_comment_close_, "#}", pos_));
  }

  // text = (!("<" ([a-zA-Z] / "/" / "!" / "?")) !"{{" !"{#" ANY)+   (atomic)
  bool text() {
    std::size_t end = text_end(pos_);
    if (end == pos_) return reject(R::text);
    return leaf(R::text, end);
  }

  // python_expr = (python_comment / python_str_triple_double / python_str_triple_single
  //               / python_str_double / python_str_single / python_nested_curly
  //               / python_other_char)*                             (compound-atomic)
  bool python_expr() {
    if (sink_ != nullptr && plain()) return leaf(R::python_expr, python_expr_end(pos_));
    return rule<K::CompoundAtomic>(R::python_expr, [&] {
      if (sink_ != nullptr) return unproduced([&] { return python_expr_items(); });
      return python_expr_items();
    });
  }

  // The repetition of python_expr. A streamed run produces no matches inside
  // an expression: the tree builder reads only its extent.
  bool python_expr_items() {
    for (;;) {
      // Every character of a run that only python_other_char matches but the
      // last is a match and nothing more; the last goes through the choice.
      if (std::size_t last = last_other_char(pos_); last > pos_) {
        leaf_run(R::python_other_char, last);
      }
      const std::size_t start = pos_;
      if (!sequence([&] {
            return python_comment() || python_str_triple_double() || python_str_triple_single() ||
                   python_str_double() || python_str_single() || python_nested_curly() ||
                   python_other_char();
          }) ||
          pos_ == start) {
        return true;
      }
    }
  }

  // Where python_expr ends when it starts at `i`, read in one pass: the rule
  // always matches, and its items are decided by their first byte. A nested
  // "{" python_expr "}" that fails (no "}" where its python_expr ends, or braces
  // nested too deep) ends the outermost open one's python_expr at its "{", and
  // so the whole expression at the outermost open brace.
  std::size_t python_expr_end(std::size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    int depth = 0;
    std::size_t outermost = i;  // the "{" of the outermost open nested item
    for (;;) {
      // python_other_char, a character at a time as ANY takes them.
      while (i < n && !kPythonStop[s[i]]) i += s[i] < 0x80 ? 1 : char_length_at(i);
      if (i >= n) return depth == 0 ? n : outermost;
      switch (s[i]) {
        case '#':
          i = python_comment_end(i + 1);
          break;
        case '"':
        case '\'':
          i = python_string_end(i, static_cast<char>(s[i]));
          break;
        case '{':
          if (brace_depth_ + depth >= kMaxBraceNesting) return depth == 0 ? i : outermost;
          if (depth++ == 0) outermost = i;
          ++i;
          break;
        default:  // "}"
          if (depth == 0) return i;
          --depth;
          ++i;
          break;
      }
    }
  }

  // End of the Python string item that opens with the quote at `i` (triple,
  // else escaped), or of that quote alone when neither closes.
  std::size_t python_string_end(std::size_t i, char quote) {
    const bool doubled = quote == '"';
    const char triple[] = {quote, quote, quote};
    const std::string_view quotes(triple, 3);
    if (input_.substr(i, 3) == quotes) {
      const std::size_t close =
          find_memo(doubled ? memo_triple_double_ : memo_triple_single_, quotes, i + 3);
      if (close != input_.size()) return close + 3;
    }
    const std::size_t close = next_free_quote(doubled ? memo_free_double_ : memo_free_single_, quote, i + 1);
    if (close != input_.size()) return close + 1;
    return i + 1;
  }

  // Start of the last character of the run from `i` whose characters only
  // python_other_char matches (none starts with "#", a quote, "{" or "}"), or
  // `i` when the run is empty.
  std::size_t last_other_char(std::size_t i) const {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    std::size_t last = i;
    while (i < n && !kPythonStop[s[i]]) {
      last = i;
      i += char_length_at(i);
    }
    return last;
  }

  // python_comment = "#" (!("\r" / "\n" / "}}") ANY)*               (atomic)
  bool python_comment() {
    if (peek() != '#' || at_end()) return reject(R::python_comment);
    return leaf(R::python_comment, python_comment_end(pos_ + 1));
  }

  // python_str_triple_double = "\"\"\"" (!"\"\"\"" ANY)* "\"\"\""   (atomic)
  bool python_str_triple_double() {
    return triple_quoted(R::python_str_triple_double, "\"\"\"", memo_triple_double_);
  }

  // python_str_triple_single = "'''" (!"'''" ANY)* "'''"             (atomic)
  bool python_str_triple_single() {
    return triple_quoted(R::python_str_triple_single, "'''", memo_triple_single_);
  }

  bool triple_quoted(Rule r, std::string_view quotes, Memo& memo) {
    if (!starts_with(quotes)) return reject(r);
    std::size_t close = find_memo(memo, quotes, pos_ + 3);
    if (close == input_.size()) return reject(r);
    return leaf(r, close + 3);
  }

  // python_str_double = "\"" (python_esc / (!"\"" ANY))* "\""        (atomic)
  bool python_str_double() { return escaped_string(R::python_str_double, '"', memo_free_double_); }

  // python_str_single = "'" (python_esc / (!"'" ANY))* "'"           (atomic)
  bool python_str_single() { return escaped_string(R::python_str_single, '\'', memo_free_single_); }

  // The string closes at the first quote after the opening one that no
  // python_esc swallows, i.e. the first quote preceded by an even run of
  // backslashes. (The run cannot reach back past the opening quote.)
  bool escaped_string(Rule r, char quote, Memo& memo) {
    if (peek() != static_cast<unsigned char>(quote) || at_end()) return reject(r);
    std::size_t close = next_free_quote(memo, quote, pos_ + 1);
    if (close == input_.size()) return reject(r);
    return leaf(r, close + 1);
  }

  // python_esc = "\\" ANY                                           (silent)
  bool python_esc() {
    return rule<K::Silent>(R::python_esc, [&] { return literal("\\") && any_char(); });
  }

  // python_nested_curly = "{" python_expr "}"                       (silent)
  bool python_nested_curly() {
    if (peek() != '{' || at_end()) return false;
    if (brace_depth_ >= kMaxBraceNesting) {
      if (!nesting_exceeded_) {
        nesting_exceeded_ = true;
        nesting_exceeded_at_ = pos_;
      }
      return false;
    }
    ++brace_depth_;
    bool ok = rule<K::Silent>(R::python_nested_curly,
                              [&] { return literal("{") && python_expr() && literal("}"); });
    --brace_depth_;
    return ok;
  }

  // python_other_char = !"}" !"{" ANY
  bool python_other_char() {
    unsigned char c = peek();
    if (at_end() || c == '{' || c == '}') return reject(R::python_other_char);
    return leaf(R::python_other_char, pos_ + char_length_at(pos_));
  }

  // ---- Fill-data patterns, spacing and whitespace

  // fill_data_pattern = SOI fill_data_ws (fill_data_destructure / fill_data_identifier)
  //                     fill_data_ws EOI                            (compound-atomic)
  bool fill_data_pattern() {
    return rule<K::CompoundAtomic>(R::fill_data_pattern, [&] {
      return start_of_input() && fill_data_ws() &&
             (fill_data_destructure() || fill_data_identifier()) && fill_data_ws() && EOI();
    });
  }

  // fill_data_destructure = "{" fill_data_ws fill_data_item
  //                         (fill_data_ws "," fill_data_ws fill_data_item)*
  //                         fill_data_ws ","? fill_data_ws "}"
  bool fill_data_destructure() {
    if (peek() != '{' || at_end()) return reject(R::fill_data_destructure);
    return rule<K::Normal>(R::fill_data_destructure, [&] {
      return literal("{") && fill_data_ws() && fill_data_item() && zero_or_more([&] {
               return fill_data_ws() && literal(",") && fill_data_ws() && fill_data_item();
             }) &&
             fill_data_ws() && optional([&] { return literal(","); }) && fill_data_ws() &&
             literal("}");
    });
  }

  // fill_data_item = fill_data_rest / fill_data_field
  bool fill_data_item() {
    return rule<K::Normal>(R::fill_data_item, [&] { return fill_data_rest() || fill_data_field(); });
  }

  // fill_data_rest = "**" fill_data_ws fill_data_identifier
  bool fill_data_rest() {
    if (!starts_with("**")) return reject(R::fill_data_rest);
    return rule<K::Normal>(R::fill_data_rest,
                           [&] { return literal("**") && fill_data_ws() && fill_data_identifier(); });
  }

  // fill_data_field = fill_data_identifier
  //                   (fill_data_ws_required "as" fill_data_ws_required fill_data_identifier)?
  bool fill_data_field() {
    return rule<K::Normal>(R::fill_data_field, [&] {
      return fill_data_identifier() && optional([&] {
               return fill_data_ws_required() && literal("as") && fill_data_ws_required() &&
                      fill_data_identifier();
             });
    });
  }

  // fill_data_identifier = ("_" / XID_START) ("_" / XID_CONTINUE)*   (atomic)
  bool fill_data_identifier() {
    std::size_t i = pos_;
    if (i >= input_.size()) return reject(R::fill_data_identifier);
    char32_t c = utf8::decode(input_, i);
    if (c != U'_' && !unicode::is_xid_start(c)) return reject(R::fill_data_identifier);
    std::size_t end = i;
    while (end < input_.size()) {
      c = utf8::decode(input_, i);
      if (c != U'_' && !unicode::is_xid_continue(c)) break;
      end = i;
    }
    return leaf(R::fill_data_identifier, end);
  }

  // fill_data_ws = WHITESPACE*                                      (silent)
  bool fill_data_ws() {
    return rule<K::Silent>(R::fill_data_ws, [&] { return zero_or_more([&] { return WHITESPACE(); }); });
  }

  // fill_data_ws_required = WHITESPACE+                             (silent)
  bool fill_data_ws_required() {
    return rule<K::Silent>(R::fill_data_ws_required,
                           [&] { return one_or_more([&] { return WHITESPACE(); }); });
  }

  // spacing = WHITESPACE / template_comment                         (compound-atomic)
  bool spacing() {
    // Without whitespace or "{#" here, only template_comment's attempt remains,
    // and it stands for this rule.
    if (!is_ws(peek()) && !starts_with("{#")) return reject(R::template_comment);
    // One whitespace character, with no inner match; the full call records
    // attempts only a failing run reports.
    if (!recording_attempts() && is_ws(peek())) return leaf(R::spacing, pos_ + 1);
    return rule<K::CompoundAtomic>(R::spacing, [&] { return WHITESPACE() || template_comment(); });
  }

  // spacing_with_whitespace = (template_comment* WHITESPACE template_comment*)+   (compound-atomic)
  bool spacing_with_whitespace() {
    // As for spacing: the one failed template_comment stands for this rule.
    if (!is_ws(peek()) && !starts_with("{#")) return reject(R::template_comment);
    // A run of whitespace that no template comment follows is the whole match,
    // with no inner match (as for spacing).
    if (!recording_attempts() && is_ws(peek())) {
      std::size_t end = pos_ + 1;
      while (end < input_.size() && is_ws(static_cast<unsigned char>(input_[end]))) ++end;
      if (input_.substr(end, 2) != "{#") return leaf(R::spacing_with_whitespace, end);
    }
    return rule<K::CompoundAtomic>(R::spacing_with_whitespace, [&] {
      return one_or_more([&] {
        zero_or_more([&] { return template_comment(); });
        return WHITESPACE() && zero_or_more([&] { return template_comment(); });
      });
    });
  }

  // WHITESPACE = " " / "\t" / "\n" / "\r"                           (silent)
  bool WHITESPACE() {
    if (at_end() || !is_ws(peek())) return false;
    ++pos_;
    return true;
  }

  // ---- Scans and searches

  // End of a run of whitespace from `i`.
  std::size_t whitespace_end(std::size_t i) const {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    while (i < n && is_ws(s[i])) ++i;
    return i;
  }

  // End of a run of bytes that do not stop `cls` (see kStop), from `i`.
  std::size_t scan(std::size_t i, std::uint8_t cls) const {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    for (; i < n; ++i) {
      if (kStop[s[i]] & cls) {
        if (s[i] != '{') break;
        if (i + 1 < n && s[i + 1] == '#') break;
      }
    }
    return i;
  }

  // End of a text run from `i`: before "<" followed by a letter, "/", "!" or "?",
  // before "{{" and "{#", or at the end of the input.
  std::size_t text_end(std::size_t i) const {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    // Eight bytes at a time to the next "<" or "{" (the lowest flagged byte of
    // a word is one), then a byte at a time at the end of the input.
    for (;;) {
      if (n - i >= 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        const std::uint64_t hits = has_byte(w, '<') | has_byte(w, '{');
        if (hits == 0) {
          i += 8;
          continue;
        }
        static_assert(std::endian::native == std::endian::little);
        i += static_cast<std::size_t>(std::countr_zero(hits)) / 8;
      } else {
        while (i < n && !kTextStop[s[i]]) ++i;
        if (i >= n) return n;
      }
      const unsigned char next = i + 1 < n ? s[i + 1] : 0;
      if (s[i] == '<') {
        if (ascii::is_letter(static_cast<char>(next)) || next == '/' || next == '!' || next == '?') return i;
      } else if (next == '{' || next == '#') {
        return i;
      }
      ++i;
    }
  }

  // Nonzero when some byte of `w` is `c`: the lowest flagged byte (in memory
  // order, on a little-endian machine) is the first `c`; a byte after it may
  // be flagged too.
  static std::uint64_t has_byte(std::uint64_t w, unsigned char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & (kOnes << 7);
  }

  template <class Find>
  static std::size_t memoized(Memo& memo, std::size_t from, Find&& find) {
    if (memo.from <= from && from <= memo.at) return memo.at;
    memo.from = from;
    memo.at = find(from);
    return memo.at;
  }

  // First occurrence of `lit` at or after `from`, or the input size.
  std::size_t find_memo(Memo& memo, std::string_view lit, std::size_t from) {
    return memoized(memo, from, [&](std::size_t x) {
      std::size_t hit = x <= input_.size() ? input_.find(lit, x) : std::string_view::npos;
      return hit == std::string_view::npos ? input_.size() : hit;
    });
  }

  // First `c` at or after `from`, or the input size.
  std::size_t find_byte_memo(Memo& memo, char c, std::size_t from) {
    return memoized(memo, from, [&](std::size_t x) {
      const std::size_t n = input_.size();
      if (x >= n) return n;
      const void* hit = std::memchr(input_.data() + x, c, n - x);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - input_.data()) : n;
    });
  }

  // First "{{" or "{#" at or after `from`, or the input size.
  std::size_t next_template_open(std::size_t from) {
    return memoized(memo_template_open_, from, [&](std::size_t x) {
      const std::size_t n = input_.size();
      while (x < n) {
        const void* hit = std::memchr(input_.data() + x, '{', n - x);
        if (!hit) return n;
        x = static_cast<std::size_t>(static_cast<const char*>(hit) - input_.data());
        if (x + 1 < n && (input_[x + 1] == '{' || input_[x + 1] == '#')) return x;
        ++x;
      }
      return n;
    });
  }

  // End of a Python comment whose text starts at `from`: the first "\r", "\n" or
  // "}}", or the input size.
  std::size_t python_comment_end(std::size_t from) {
    return memoized(memo_python_comment_, from, [&](std::size_t x) {
      const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
      const std::size_t n = input_.size();
      for (; x < n; ++x) {
        unsigned char c = s[x];
        if (c == '\r' || c == '\n') return x;
        if (c == '}' && x + 1 < n && s[x + 1] == '}') return x;
      }
      return n;
    });
  }

  // First `quote` at or after `from` preceded by an even number of backslashes.
  std::size_t next_free_quote(Memo& memo, char quote, std::size_t from) {
    return memoized(memo, from, [&](std::size_t x) {
      const std::size_t n = input_.size();
      while (x < n) {
        const void* hit = std::memchr(input_.data() + x, quote, n - x);
        if (!hit) return n;
        std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - input_.data());
        std::size_t run = 0;
        while (run < q && input_[q - 1 - run] == '\\') ++run;
        if (run % 2 == 0) return q;
        x = q + 1;
      }
      return n;
    });
  }

  // First position at or after `from` where `end_tag` matches, or the input size.
  template <class EndTag>
  std::size_t next_end_tag(Memo& memo, std::size_t from, EndTag&& end_tag) {
    return memoized(memo, from, [&](std::size_t x) {
      const std::size_t n = input_.size();
      const std::size_t saved = pos_;
      std::size_t found = n;
      while (x < n) {
        const void* hit = std::memchr(input_.data() + x, '<', n - x);
        if (!hit) break;
        x = static_cast<std::size_t>(static_cast<const char*>(hit) - input_.data());
        if (x + 1 < n && input_[x + 1] == '/') {
          pos_ = x;
          if (probe(end_tag)) {
            found = x;
            break;
          }
        }
        ++x;
      }
      pos_ = saved;
      return found;
    });
  }

  ElementSink* sink_ = nullptr;
  int brace_depth_ = 0;
  bool nesting_exceeded_ = false;
  std::size_t nesting_exceeded_at_ = 0;

  Memo memo_comment_close_, memo_gt_, memo_template_comment_close_, memo_template_open_;
  Memo memo_double_quote_, memo_single_quote_, memo_triple_double_, memo_triple_single_;
  Memo memo_free_double_, memo_free_single_, memo_python_comment_;
  std::array<Memo, 5> memo_end_tag_{};
};

using G = TemplateGrammar;
const std::array<G::RuleFn, kRuleCount> G::kRuleTable = {
    &G::EOI,                            // 0
    &G::template_,                      // 1
    &G::template_element,               // 2
    &G::html_comment,                   // 3
    &G::html_comment_content,           // 4
    &G::html_directive,                 // 5
    &G::directive_content,              // 6
    &G::html_processing_instruction,    // 7
    &G::processing_instruction_content, // 8
    &G::html_raw,                       // 9
    &G::html_raw_start_tag,             // 10
    &G::html_raw_end_tag,               // 11
    &G::html_raw_content,               // 12
    &G::html_raw_tag_name,              // 13
    &G::html_text_container,            // 14
    &G::html_script,                    // 15
    &G::html_script_start_tag,          // 16
    &G::html_script_end_tag,            // 17
    &G::html_script_content,            // 18
    &G::html_script_text,               // 19
    &G::html_script_tag_name,           // 20
    &G::html_style,                     // 21
    &G::html_style_start_tag,           // 22
    &G::html_style_end_tag,             // 23
    &G::html_style_content,             // 24
    &G::html_style_text,                // 25
    &G::html_style_tag_name,            // 26
    &G::html_textarea,                  // 27
    &G::html_textarea_start_tag,        // 28
    &G::html_textarea_end_tag,          // 29
    &G::html_textarea_content,          // 30
    &G::html_textarea_text,             // 31
    &G::html_textarea_tag_name,         // 32
    &G::html_title,                     // 33
    &G::html_title_start_tag,           // 34
    &G::html_title_end_tag,             // 35
    &G::html_title_content,             // 36
    &G::html_title_text,                // 37
    &G::html_title_tag_name,            // 38
    &G::html_tag,                       // 39
    &G::html_start_tag,                 // 40
    &G::html_end_tag,                   // 41
    &G::html_self_closing_tag,          // 42
    &G::html_tag_name,                  // 43
    &G::html_attribute,                 // 44
    &G::html_meta_attribute_name,       // 45
    &G::html_attribute_name,            // 46
    &G::html_attribute_value,           // 47
    &G::double_quoted_value,            // 48
    &G::single_quoted_value,            // 49
    &G::unquoted_value,                 // 50
    &G::template_expression,            // 51
    &G::template_comment,               // 52
    &G::template_comment_content,       // 53
    &G::text,                           // 54
    &G::python_expr,                    // 55
    &G::python_comment,                 // 56
    &G::python_str_triple_double,       // 57
    &G::python_str_triple_single,       // 58
    &G::python_str_double,              // 59
    &G::python_str_single,              // 60
    &G::python_esc,                     // 61
    &G::python_nested_curly,            // 62
    &G::python_other_char,              // 63
    &G::fill_data_pattern,              // 64
    &G::fill_data_destructure,          // 65
    &G::fill_data_item,                 // 66
    &G::fill_data_rest,                 // 67
    &G::fill_data_field,                // 68
    &G::fill_data_identifier,           // 69
    &G::fill_data_ws,                   // 70
    &G::fill_data_ws_required,          // 71
    &G::spacing,                        // 72
    &G::spacing_with_whitespace,        // 73
    &G::WHITESPACE,                     // 74
};

bool TemplateGrammar::run(Rule start) { return (this->*kRuleTable[static_cast<std::size_t>(start)])(); }

}  // namespace

namespace {

GrammarError input_too_large() {
  return grammar_error_at_position(std::string_view(), 0,
                                   "template input is too large to parse (4 GiB or more)");
}

// The error of a run that failed.
GrammarError run_error(const TemplateGrammar& grammar, std::string_view input) {
  if (grammar.nesting_exceeded()) {
    return grammar_error_at_position(
        input, grammar.nesting_exceeded_at(),
        "braces nested more than " + std::to_string(kMaxBraceNesting) + " levels deep");
  }
  return grammar.expected_rules();
}

}  // namespace

Result<MatchTree, GrammarError> grammar_parse(Rule start, std::string_view input) {
  if (input.size() > kMaxInputSize) return fail(input_too_large());
  if (static_cast<int>(start) >= kRuleCount) {
    return fail(grammar_error_at_position(input, 0, "unknown start rule"));
  }
  // A first run without the attempts, which only a failure reports.
  {
    TemplateGrammar grammar(input);
    grammar.set_recording_attempts(false);
    if (grammar.run(start)) return grammar.take_matches();
  }
  TemplateGrammar again(input);
  const bool ok = again.run(start);
  (void)ok;  // fails as the first run did
  return fail(run_error(again, input));
}

Result<void, GrammarError> grammar_parse_elements(std::string_view input, ElementSink& sink) {
  if (input.size() > kMaxInputSize) return fail(input_too_large());
  {
    TemplateGrammar grammar(input);
    grammar.set_recording_attempts(false);
    grammar.set_sink(&sink);
    if (grammar.run(Rule::template_)) return {};
  }
  // The run failed: repeat it with the attempts (and without the sink) for the
  // error report.
  TemplateGrammar again(input);
  const bool ok = again.run(Rule::template_);
  (void)ok;  // fails as the first run did
  return fail(run_error(again, input));
}

}  // namespace zelvo::grammar
