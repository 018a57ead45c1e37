// Tokens of Python source: a kind and a half-open byte range.
//
// The tokenizer produces every token of the text in order: significant tokens
// (names, literals, operators, brackets, keywords) and the trivia around them
// (comments, non-logical newlines, indents and dedents). f-strings and
// t-strings are split into a start token, middle tokens for their literal
// text, the tokens of each replacement field's expression, and an end token.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/position.h"

namespace zelvo::python {

// A half-open range of byte offsets into the parsed text.
using TextRange = ByteRange;

enum class TokenKind : std::uint8_t {
  // Structure and trivia.
  EndOfFile,
  Newline,            // end of a logical line
  NonLogicalNewline,  // a line break inside brackets, or after a blank or comment-only line
  Indent,
  Dedent,
  Comment,
  // Names and literals.
  Name,  // identifiers, soft keywords included (match, case, type, _)
  Int,
  Float,
  Complex,
  String,  // a complete str or bytes literal, prefix and quotes included
  FStringStart,
  FStringMiddle,
  FStringEnd,
  TStringStart,
  TStringMiddle,
  TStringEnd,
  // Brackets and punctuation.
  Lpar,
  Rpar,
  Lsqb,
  Rsqb,
  Lbrace,
  Rbrace,
  Colon,
  Comma,
  Semi,
  Dot,
  Ellipsis,
  Rarrow,
  Exclamation,  // the conversion marker of an f-string replacement field
  // Operators.
  Plus,
  Minus,
  Star,
  Slash,
  Vbar,
  Amper,
  Less,
  Greater,
  Equal,
  Percent,
  Tilde,
  CircumFlex,
  At,
  EqEqual,
  NotEqual,
  LessEqual,
  GreaterEqual,
  LeftShift,
  RightShift,
  DoubleStar,
  DoubleSlash,
  ColonEqual,
  PlusEqual,
  MinusEqual,
  StarEqual,
  SlashEqual,
  PercentEqual,
  AmperEqual,
  VbarEqual,
  CircumflexEqual,
  LeftShiftEqual,
  RightShiftEqual,
  DoubleStarEqual,
  DoubleSlashEqual,
  AtEqual,
  // Keywords.
  False,
  None,
  True,
  And,
  As,
  Assert,
  Async,
  Await,
  Break,
  Class,
  Continue,
  Def,
  Del,
  Elif,
  Else,
  Except,
  Finally,
  For,
  From,
  Global,
  If,
  Import,
  In,
  Is,
  Lambda,
  Nonlocal,
  Not,
  Or,
  Pass,
  Raise,
  Return,
  Try,
  While,
  With,
  Yield,
  // A byte sequence that starts no token; the tokenizer's error says why.
  Unknown,
};

// The fixed name of a token kind ("Name", "Rpar", "Comment", ...): one distinct
// name per kind, stable across versions.
std::string_view token_kind_name(TokenKind kind);

// True for comments, newlines of both kinds, indents, dedents and the end of file.
inline bool is_trivia(TokenKind k) {
  return k == TokenKind::Comment || k == TokenKind::Newline || k == TokenKind::NonLogicalNewline ||
         k == TokenKind::Indent || k == TokenKind::Dedent || k == TokenKind::EndOfFile;
}

inline bool is_keyword(TokenKind k) { return k >= TokenKind::False && k <= TokenKind::Yield; }

// The keyword kind of a word, or Name when it is not one of Python's keywords
// (soft keywords such as `match` are names).
TokenKind keyword_kind(std::string_view word);
inline bool is_keyword(std::string_view word) { return is_keyword(keyword_kind(word)); }

struct Token {
  TextRange range;
  TokenKind kind = TokenKind::Unknown;

  std::string_view text(std::string_view source) const {
    return source.substr(range.start, range.length());
  }
};

}  // namespace zelvo::python
