// The text scans over script and style bodies: dedenting, the lexer-lite that
// finds tokens which re-indentation would change, and the start-of-file
// sentinels.
#include "template_format/embedded_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo::template_format {
namespace {

struct DedentCase {
  const char* name;
  std::string input;
  std::string expected;
};

// The common width is taken from lines that hold text; blank lines neither lower it nor need to
// reach it. Outer blank lines are dropped, and the result joins its lines with a plain line feed
// and ends without one, whatever line breaks came in.
TEST(DedentEmbeddedSource, Table) {
  // With width 4, an inner line of two spaces is left as it is; with width 2, one of six spaces
  // keeps four. In the form feed row the first line counts as blank and goes, but the last line
  // starts with a form feed, so its indentation is 0 and nothing is cut from the others.
  const DedentCase cases[] = {
      {"outer blank lines and common indentation", "\n\n    a\n      b\n    ", "a\n  b"},
      {"only blank lines and white space", "\n\r\n  \t\n\r   ", ""},
      {"empty", "", ""},
      {"crlf ends a line", "  a\r\n  b\r\n", "a\nb"},
      {"lone cr ends a line", "  a\r  b", "a\nb"},
      {"inner blank lines shorter than the width stay", "    a\n\n  \n    b", "a\n\n  \nb"},
      {"inner blank line longer than the width is cut", "  a\n      \n  b", "a\n    \nb"},
      {"a tab counts as one column", "\tx\n    y", "x\n   y"},
      {"unindented line keeps everything", "a\n  b\n", "a\n  b"},
      {"multi-byte text after the indentation", "  \xC3\xA9\n    \xE2\x82\xAC", "\xC3\xA9\n  \xE2\x82\xAC"},
      {"form feed is blank but not indentation", "\f\n  a\n\f  b", "  a\n\f  b"},
  };
  for (const DedentCase& c : cases) {
    EXPECT_EQ(dedent_embedded_source(c.input), c.expected) << c.name;
  }
}

// True in unsafe means the body must not be reindented. It also covers single-line text that the
// scan declines to judge, such as a template literal nested in a substitution.
struct ScanCase {
  const char* name;
  std::string text;
  bool unsafe;
};

TEST(HasMultilineSensitiveToken, JavaScript) {
  // A slash after a value is read as division, and a quote or backquote later on that line then
  // makes the answer true; on the next line it does not. Where a regex can start, as after an
  // equals sign, an open parenthesis or return, the regex is passed over with its quotes. The line
  // separator row splits its literal because a hex escape would otherwise take the following b as
  // another digit.
  const ScanCase cases[] = {
      {"plain statements", "let a = 1;\nlet b = 2;\n", false},
      {"string on one line", "f('a b');\ng(\"c\");", false},
      {"string continued with a backslash", "s = 'a\\\nb';", true},
      {"string continued with backslash crlf", "s = \"a\\\r\nb\";", true},
      {"raw line break ends a string early", "s = 'a\nb';", true},
      {"escaped quote stays in the string", "s = 'it\\'s'; t = 1;\n", false},
      {"template literal on one line", "t = `a ${b} c`;\nx();", false},
      {"template literal over two lines", "t = `a\nb`;", true},
      {"template literal with a line separator", "t = `a\xE2\x80\xA8" "b`;", true},
      {"substitution over two lines", "t = `a ${b +\n c}`;", true},
      {"nested braces in a substitution", "t = `a ${ {k: 1}.k } c`;\nx();", false},
      {"object braces then the literal goes on", "t = `${ {a: {b: 1}} }` + 'x';", false},
      {"line comment in a substitution", "t = `${a // c}`;", true},
      {"template literal inside a substitution", "t = `${ `x` }`;", true},
      {"unterminated substitution", "t = `${a", true},
      {"unterminated template literal", "t = `abc", false},
      {"block comment on one line", "/* a */ x();\ny();", false},
      {"block comment over two lines", "/* a\n b */ x();", true},
      {"line comment then code", "x(); // note\ny();", false},
      {"line comment holding quotes", "x(); // it's\ny();", false},
      {"division then quote on the same line", "a = b / c + 'd';", true},
      {"division then quote on the next line", "a = b / c;\nd = 'e';", false},
      {"division then backquote on the same line", "a = b / c + `d`;", true},
      {"regex after =", "r = /'/; s = 1;", false},
      {"regex after return", "return /\"/g.test(s);", false},
      {"division after property named return", "a = x.return / 2 + 'q';", true},
      {"regex after (", "f(/a'b/)", false},
      {"regex with a slash in a class", "r = /[/']/; q = 1;", false},
      {"regex with an escaped slash", "r = /a\\/'/; q = 1;", false},
      {"regex at the start of the text", "/'/.test(s)", false},
      {"division after a closing paren", "x = (a) / b + \"c\";", true},
      {"division after a number", "x = 1 / 2 + 'c';", true},
      {"division after ++", "x = a++ / 2 + 'c';", true},
      {"regex after a single +", "x = a + /'/.source;", false},
      {"regex after a keyword typeof", "x = typeof /'/;", false},
      {"division after an identifier", "x = a / b;", false},
      {"private name then division", "x = this.#a / 2 + 'c';", true},
      {"regex cut off by a line break", "x = /abc\ny = 'd';", false},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(has_multiline_sensitive_token(c.text, /*is_css=*/false), c.unsafe) << c.name;
  }
}

TEST(HasMultilineSensitiveToken, Css) {
  // The double slash row is true because CSS has no line comments: the apostrophe in it's opens a
  // string that runs into the line break. A single slash has no such effect here, so the calc row
  // may have a quote after it on the same line.
  const ScanCase cases[] = {
      {"rules on separate lines", "a { color: red; }\nb { color: blue; }\n", false},
      {"string on one line", "a::before { content: 'x y'; }", false},
      {"string continued with a backslash", "a::before { content: 'x\\\ny'; }", true},
      {"raw line break in a string", "a::before { content: \"x\ny\"; }", true},
      {"block comment on one line", "/* c */\na { b: c; }", false},
      {"block comment over two lines", "/* c\n d */ a { b: c; }", true},
      {"escaped line break outside a string", "a\\\nb { c: d; }", true},
      {"escape outside a string", "a\\:b { c: d; }", false},
      {"line comment is not CSS", "// it's\na { b: c; }", true},
      {"division is not special", "a { width: calc(1px / 2); content: 'x'; }", false},
      {"unterminated comment", "a { } /* c", false},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(has_multiline_sensitive_token(c.text, /*is_css=*/true), c.unsafe) << c.name;
  }
}

TEST(StartsWithPositionSentinel, Table) {
  struct Case {
    std::string text;
    bool is_css;
    bool expected;
  };
  // The sentinel has to be at byte 0, so one leading space is enough to hide a shebang. A shebang
  // counts for scripts only and the charset rule for CSS only, in any letter case, while the byte
  // order mark counts for both. The bare eight characters of the charset rule suffice; seven do
  // not. The mark before a{} is a separate literal so that the a is not read as a hex digit.
  const Case cases[] = {
      {"#!/usr/bin/env node\nx();", false, true},
      {"#!x", true, false},
      {"\xEF\xBB\xBFx();", false, true},
      {"\xEF\xBB\xBF" "a{}", true, true},
      {"@charset \"utf-8\";", true, true},
      {"@CharSet \"utf-8\";", true, true},
      {"@charset", true, true},
      {"@charse", true, false},
      {"@charset \"utf-8\";", false, false},
      {" #!x", false, false},
      {"x(); #!", false, false},
      {"", false, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_position_sentinel(c.text, c.is_css), c.expected) << c.text << " css=" << c.is_css;
  }
}

}  // namespace
}  // namespace zelvo::template_format
