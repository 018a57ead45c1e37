// Tokenizer: token kinds and ranges of the trivia the formatter relies on
// (comments, both newline kinds, indents), f-string splitting, and lexical
// errors with their places. Token texts of valid Python are also covered by
// the differential tests against CPython.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python_syntax/tokenizer.h"

namespace zelvo::python {
namespace {

// "Kind:text" for every token, separated by spaces.
std::string describe(std::string_view source, Mode mode) {
  std::vector<Token> tokens;
  TokenizeOutcome outcome = tokenize(source, mode, tokens);
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += token_kind_name(t.kind);
    // A token with an empty range prints as its kind alone, so a Newline or Dedent that stands for
    // no text shows without a colon, unlike "Newline:\n" for a real line break.
    if (!t.range.empty()) {
      out += ':';
      for (char c : t.text(source)) {
        // Only LF is escaped. A CR goes out as it is, which is why the lone-CR case below expects
        // a raw \r after "Newline:".
        if (c == '\n') out += "\\n";
        else out += c;
      }
    }
  }
  // The error goes at the end of the string, so a case that should succeed fails its comparison
  // and shows the message at once.
  if (outcome.error) out += " !" + outcome.error->message;
  return out;
}

// Compares whole token lists, so a superfluous or lost token of any kind fails the case, even one
// with no text.
TEST(Tokenizer, ModeTokensKeepCommentsAndNewlines) {
  struct Case {
    std::string_view source;
    Mode mode;
    std::string_view tokens;
  };
  // The cases without a final line break show how the modes differ: "a\n  b\nc" in Module mode
  // gets an empty Newline before EndOfFile, while "a\rb" in Expression mode gets none.
  const Case cases[] = {
      // The formatter's wrapper module: the expression on its own line inside brackets.
      {"x((\na + b  # c\n))\n", Mode::Module,
       "Name:x Lpar:( Lpar:( NonLogicalNewline:\\n Name:a Plus:+ Name:b Comment:# c "
       "NonLogicalNewline:\\n Rpar:) Rpar:) Newline:\\n EndOfFile"},
      {"a\n  b\nc", Mode::Module,
       "Name:a Newline:\\n Indent:   Name:b Newline:\\n Dedent Name:c Newline EndOfFile"},
      {"# only\n\na; b\n", Mode::Module,
       "Comment:# only NonLogicalNewline:\\n NonLogicalNewline:\\n Name:a Semi:; Name:b Newline:\\n EndOfFile"},
      // Expression mode tracks no indentation and allows blank lines around.
      {"\n  # c\n  a  \n", Mode::Expression,
       "NonLogicalNewline:\\n Comment:# c NonLogicalNewline:\\n Name:a Newline:\\n EndOfFile"},
      // A lone CR ends a line as in Python source.
      {"a\rb", Mode::Expression, "Name:a Newline:\r Name:b EndOfFile"},
      {"a \\\n+ b", Mode::Expression, "Name:a Plus:+ Name:b EndOfFile"},
      {"match case type _ print", Mode::Expression, "Name:match Name:case Name:type Name:_ Name:print EndOfFile"},
      {"not in is lambda await", Mode::Expression, "Not:not In:in Is:is Lambda:lambda Await:await EndOfFile"},
      {"a:=b->c...d**=e//f!=g", Mode::Expression,
       "Name:a ColonEqual::= Name:b Rarrow:-> Name:c Ellipsis:... Name:d DoubleStarEqual:**= Name:e "
       "DoubleSlash:// Name:f NotEqual:!= Name:g EndOfFile"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.source, c.mode), c.tokens) << c.source;
}

// Covers the number forms that border on errors: 00 and 0_0 hold zeros alone and so are legal, and
// in 1if the number may end straight before a keyword.
TEST(Tokenizer, NumbersAndStrings) {
  EXPECT_EQ(describe("0x_FF 1_000 0o17 0b1 1. .5 1e-3 1_0j 00 0_0 1if", Mode::Expression),
            "Int:0x_FF Int:1_000 Int:0o17 Int:0b1 Float:1. Float:.5 Float:1e-3 Complex:1_0j Int:00 "
            "Int:0_0 Int:1 If:if EndOfFile");
  // Prefix letters count in either case and belong to the String token. The escaped quote in the
  // last literal does not close it.
  EXPECT_EQ(describe("rb'a' Br\"b\" u'''c''' 'd\\'e'", Mode::Expression),
            "String:rb'a' String:Br\"b\" String:u'''c''' String:'d\\'e' EndOfFile");
  // Not a prefix: the name stands before the string.
  EXPECT_EQ(describe("bu'a'", Mode::Expression), "Name:bu String:'a' EndOfFile");
}

TEST(Tokenizer, FStringsAreSplitWithFieldsTokenizedInPlace) {
  // The colon after !r turns the field to its format spec, so > is literal text again and {w} a
  // nested field. The first closing brace ends w, the second x. The doubled braces of b{{c}} stay
  // undecoded in one middle token.
  EXPECT_EQ(describe("f\"a{x!r:>{w}}b{{c}}\"", Mode::Expression),
            "FStringStart:f\" FStringMiddle:a Lbrace:{ Name:x Exclamation:! Name:r Colon:: "
            "FStringMiddle:> Lbrace:{ Name:w Rbrace:} Rbrace:} FStringMiddle:b{{c}} FStringEnd:\" EndOfFile");
  // Later f-string syntax: the enclosing quote reused inside a field; the colon
  // of a field starts its format spec but not inside brackets.
  EXPECT_EQ(describe("f\"{\"a\"}{x[1:2]:=3}\"", Mode::Expression),
            "FStringStart:f\" Lbrace:{ String:\"a\" Rbrace:} Lbrace:{ Name:x Lsqb:[ Int:1 Colon:: Int:2 "
            "Rsqb:] Colon:: FStringMiddle:=3 Rbrace:} FStringEnd:\" EndOfFile");
  // In a raw string the backslash is text of its own and does not keep the brace from opening a
  // field.
  EXPECT_EQ(describe("rt'\\{x}'", Mode::Expression),
            "TStringStart:rt' TStringMiddle:\\ Lbrace:{ Name:x Rbrace:} TStringEnd:' EndOfFile");
  // \N{...} is one escape, not a field.
  EXPECT_EQ(describe("f'\\N{DASH}{x}'", Mode::Expression),
            "FStringStart:f' FStringMiddle:\\N{DASH} Lbrace:{ Name:x Rbrace:} FStringEnd:' EndOfFile");
  // An open field counts as a bracket, so line breaks inside it are NonLogicalNewline and a
  // comment may end its lines.
  EXPECT_EQ(describe("f'''{\nx # c\n}'''", Mode::Expression),
            "FStringStart:f''' Lbrace:{ NonLogicalNewline:\\n Name:x Comment:# c NonLogicalNewline:\\n "
            "Rbrace:} FStringEnd:''' EndOfFile");
}

TEST(Tokenizer, LexicalErrorsHaveAPlaceAndNoSourceText) {
  struct Case {
    std::string_view source;
    std::string_view message;
    // Byte offsets, end exclusive: the three-byte character after x gives {1, 4}, not {1, 2}.
    TextRange range;
  };
  // Number errors run from the start of the literal through the byte that stopped the lexer: 1__0
  // stops at the first underscore, offset 1, hence {0, 2}. The source with a null byte needs its
  // explicit length, as a view made from the plain literal would end before that byte.
  const Case cases[] = {
      {"'abc", "unterminated string literal (detected at line 1)", {0, 4}},
      {"a\n'''x\ny", "unterminated triple-quoted string literal (detected at line 3)", {2, 8}},
      {"f'{x", "unterminated f-string literal (detected at line 1)", {0, 4}},
      {"f'}'", "f-string: single '}' is not allowed", {2, 3}},
      {"(a]", "closing parenthesis ']' does not match opening parenthesis '('", {2, 3}},
      {"(a\n]", "closing parenthesis ']' does not match opening parenthesis '(' on line 1", {3, 4}},
      {"a)", "unmatched ')'", {1, 2}},
      {"0777", "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers", {0, 4}},
      {"0b102", "invalid digit '2' in binary literal", {4, 5}},
      {"1__0", "invalid decimal literal", {0, 2}},
      {"0x", "invalid hexadecimal literal", {0, 2}},
      {"1.real", "invalid decimal literal", {0, 3}},
      {"x\xe2\x82\xac", "invalid character (U+20AC)", {1, 4}},
      {"a $", "invalid syntax", {2, 3}},
      {"a \\ b", "unexpected character after line continuation character", {2, 3}},
      {"a\x01", "invalid non-printable character U+0001", {1, 2}},
      {std::string_view("a\0b", 3), "source code cannot contain null bytes", {1, 2}},
      {"a\xff", "source is not valid UTF-8", {1, 2}},
      {"f'{a:{b:{c}}}'", "f-string: expressions nested too deeply", {8, 9}},
  };
  for (const Case& c : cases) {
    std::vector<Token> tokens;
    TokenizeOutcome outcome = tokenize(c.source, Mode::Expression, tokens);
    // Must be an ASSERT: the next lines dereference the optional error.
    ASSERT_TRUE(outcome.error) << c.source;
    EXPECT_EQ(outcome.error->message, c.message) << c.source;
    EXPECT_EQ(outcome.error->range, c.range) << c.source;
    // Guards the size() - 2 index below, which would wrap around on a shorter list.
    ASSERT_GE(tokens.size(), 2u);
    // After an error the list still ends in a fixed way, Unknown and then EndOfFile, so a parser
    // reading it always meets an end.
    EXPECT_EQ(tokens[tokens.size() - 2].kind, TokenKind::Unknown);
    EXPECT_EQ(tokens.back().kind, TokenKind::EndOfFile);
  }
}

TEST(Tokenizer, NamesFollowTheCharacterDatabaseAsked) {
  // U+0870 and U+1E290 were assigned in Unicode 14.0, U+5782 long
  // before: by the 13.0 database the first two are no identifier characters.
  struct Case {
    std::string_view source;
    UnicodeVersion unicode;
    std::string_view error;  // empty: one name
  };
  // The character alone exercises the check for a first character, the one after "a" the check for
  // a continuing character. Each pair differs in the database only, not in the bytes.
  const Case cases[] = {
      {"\xe0\xa1\xb0", {14, 0}, ""},
      {"a\xf0\x9e\x8a\x90", {14, 0}, ""},
      {"\xe0\xa1\xb0", {13, 0}, "invalid character (U+0870)"},
      {"a\xf0\x9e\x8a\x90", {13, 0}, "invalid character (U+1E290)"},
      {"\xe5\x9e\x82", {13, 0}, ""},
      {"\xe5\x9e\x82", {12, 1}, ""},
  };
  for (const Case& c : cases) {
    std::vector<Token> tokens;
    TokenizeOutcome outcome = tokenize(c.source, Mode::Expression, tokens, c.unicode);
    if (c.error.empty()) {
      EXPECT_FALSE(outcome.error) << c.source;
      ASSERT_GE(tokens.size(), 1u);
      EXPECT_EQ(tokens[0].kind, TokenKind::Name) << c.source;
      // The range counts bytes, so "a" plus a four-byte character must be one Name of {0, 5}.
      EXPECT_EQ(tokens[0].range, (TextRange{0, static_cast<std::uint32_t>(c.source.size())}));
    } else {
      ASSERT_TRUE(outcome.error) << c.source;
      EXPECT_EQ(outcome.error->message, c.error);
    }
  }
  EXPECT_EQ(unicode_of_python(3, 9), (UnicodeVersion{13, 0}));
  EXPECT_EQ(unicode_of_python(3, 11), kNewestUnicode);
}

// An open bracket at the end of the text is no lexical error but is reported beside the tokens.
// Here both ( at 1 and [ at 5 are open, and the later one is named.
TEST(Tokenizer, UnclosedBracketIsTheInnermost) {
  std::vector<Token> tokens;
  TokenizeOutcome outcome = tokenize("f(a, [b", Mode::Expression, tokens);
  EXPECT_FALSE(outcome.error);
  ASSERT_TRUE(outcome.unclosed_bracket);
  EXPECT_EQ(outcome.unclosed_bracket->range, (TextRange{5, 6}));
}

// The error must come at the limit itself: brackets 0 to 199 are accepted and the one at offset
// 200 is refused, however many follow.
TEST(Tokenizer, DeepBracketsStopAtTheLimit) {
  std::string deep(100000, '(');
  std::vector<Token> tokens;
  TokenizeOutcome outcome = tokenize(deep, Mode::Expression, tokens);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message, "too many nested parentheses");
  EXPECT_EQ(parse_error_kind(*outcome.error), ParseErrorKind::TooDeep);
  EXPECT_EQ(outcome.error->range->start, 200u);
}

}  // namespace
}  // namespace zelvo::python
