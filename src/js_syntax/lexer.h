// The JavaScript lexer: one token at a time, driven by the parser, which
// tells it where a "/" starts a regular expression and where a "}" continues
// a template literal. Module code is strict, so legacy octal literals and
// escapes are refused here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/arena.h"
#include "common/position.h"

namespace zelvo::js {

enum class Tok : std::uint8_t {
  Eof,
  Name,         // identifier or keyword (see Token::kw)
  PrivateName,  // #name
  Number,
  BigInt,
  String,
  Template,     // a piece of a template literal (see Token::template_tail)
  RegExp,
  // Punctuators.
  LBrace, RBrace, LParen, RParen, LBracket, RBracket, Semi, Comma, Dot, Ellipsis,
  Question, QuestionDot, Colon, Arrow, At,
  Lt, Gt, LtEq, GtEq, EqEq, NotEq, EqEqEq, NotEqEq,
  Plus, Minus, Star, Slash, Percent, StarStar, PlusPlus, MinusMinus,
  Shl, Shr, UShr, Amp, Pipe, Caret, Bang, Tilde, AmpAmp, PipePipe, QuestionQuestion,
  Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, StarStarAssign,
  ShlAssign, ShrAssign, UShrAssign, AmpAssign, PipeAssign, CaretAssign,
  AmpAmpAssign, PipePipeAssign, QuestionQuestionAssign,
};

// Reserved and contextual words, recognised in Name tokens.
enum class Kw : std::uint8_t {
  None,
  // Reserved words.
  Await, Break, Case, Catch, Class, Const, Continue, Debugger, Default, Delete, Do, Else,
  Enum, Export, Extends, False, Finally, For, Function, If, Import, In, Instanceof, New,
  Null, Return, Super, Switch, This, Throw, True, Try, Typeof, Var, Void, While, With, Yield,
  // Reserved in strict code.
  Let, Static, Implements, Interface, Package, Private, Protected, Public,
  // Contextual.
  As, Async, From, Get, Of, Set, Target, Meta, Arguments, Eval,
};

struct Token {
  Tok type = Tok::Eof;
  Kw kw = Kw::None;
  bool newline_before = false;  // a line terminator between the previous token and this one
  bool escaped = false;         // a Name written with escapes
  bool template_tail = false;   // a Template piece that ends with "`"
  bool template_bad_escape = false;  // a Template piece with an escape that has no cooked value
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // Name and PrivateName: the decoded name; String and Template: the cooked
  // value; RegExp: the pattern; Number and BigInt: the digits as written.
  std::string_view value;
  std::string_view raw;   // Template: the raw text; RegExp: the flags; BigInt: decimal digits
  double number = 0;
};

class Lexer {
 public:
  // `hashbang`: a `#!` line at the very start is a comment (the start of a
  // module's text, not of a part cut from one).
  Lexer(std::string_view source, Arena& arena, bool hashbang = true);

  // Scans the next token into `tok`. After an error the token is Eof for good.
  void next();
  // The current token is "/" or "/="; scans a regular expression from its start instead.
  void rescan_regex();
  // The current token is "}" that closes a template substitution; scans the next
  // template piece from just after it.
  void rescan_template_continuation();

  struct State {
    Token tok;
    std::uint32_t pos;
    std::uint32_t prev_end;
  };
  State save() const { return {tok, pos_, prev_end_}; }
  void restore(const State& s) {
    tok = s.tok;
    pos_ = s.pos;
    prev_end_ = s.prev_end;
  }

  bool failed() const { return failed_; }
  const std::string& error_message() const { return error_; }
  ByteRange error_range() const { return error_range_; }
  // Reports an error (first one wins) and ends the token stream.
  void fail(std::string message, std::uint32_t start, std::uint32_t end);
  // Reads the character at pos_ (not ASCII) into `u` and steps over it; fails
  // with "Invalid UTF-8 in source" (false) when no character starts there.
  bool decode_at_pos(char32_t& u);

  std::uint32_t prev_end() const { return prev_end_; }  // end of the previous token
  std::string_view source() const { return src_; }

  Token tok;

 private:
  bool skip_trivia();
  void scan_name(std::uint32_t start, bool is_private);
  void scan_number(std::uint32_t start);
  void scan_string(char quote);
  void scan_template(std::uint32_t start);
  void scan_punctuator(std::uint32_t start);
  // Reads an escape after "\" in a string or template at pos_. Appends the
  // cooked text to `out`; returns false on an invalid one (with `bad` telling
  // a legacy octal or malformed escape). In templates such escapes are not
  // errors for tagged templates, so the caller decides.
  bool read_escape(std::string& out, bool in_template, std::string& why);
  // Reads "\u" escape of an identifier at pos_ (just past the backslash).
  bool read_identifier_escape(char32_t& c);
  bool read_hex(int digits, std::uint32_t& value);
  bool read_code_point_braces(std::uint32_t& value);
  void set_number(std::uint32_t start, std::uint32_t end);
  std::string_view keep(const std::string& s) { return arena_.copy(s); }

  std::string_view src_;
  Arena& arena_;
  std::uint32_t pos_ = 0;
  std::uint32_t prev_end_ = 0;
  bool failed_ = false;
  std::string error_;
  ByteRange error_range_;
  std::string buf_;
};

// True when `name` is a reserved word of strict mode code, `await` and `yield` included.
bool is_strict_reserved(Kw kw);

}  // namespace zelvo::js
