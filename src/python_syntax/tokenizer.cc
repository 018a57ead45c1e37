/*
 * Turns Python source into a flat list of tokens, each a kind and a byte range, for a whole module
 * or a single expression. One lexer makes a single forward pass. Before each step its bracket and
 * f-string stacks decide whether the next bytes are ordinary code, literal f-string text or a
 * format specification. tokenize() runs the lexer to the end, while TokenStream advances it on
 * demand, appending to the caller's list in both cases. The first error ends the pass, stays in
 * the outcome and closes the list with Unknown and EndOfFile.
 */
#include "python_syntax/tokenizer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <string>

#include "common/ascii.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "python_syntax/limits.h"

namespace zelvo::python {

// The results are views of string literals and never dangle. The switch has no default, so a
// compiler that checks enum switches can point out a kind added without a name.
std::string_view token_kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::EndOfFile: return "EndOfFile";
    case TokenKind::Newline: return "Newline";
    case TokenKind::NonLogicalNewline: return "NonLogicalNewline";
    case TokenKind::Indent: return "Indent";
    case TokenKind::Dedent: return "Dedent";
    case TokenKind::Comment: return "Comment";
    case TokenKind::Name: return "Name";
    case TokenKind::Int: return "Int";
    case TokenKind::Float: return "Float";
    case TokenKind::Complex: return "Complex";
    case TokenKind::String: return "String";
    case TokenKind::FStringStart: return "FStringStart";
    case TokenKind::FStringMiddle: return "FStringMiddle";
    case TokenKind::FStringEnd: return "FStringEnd";
    case TokenKind::TStringStart: return "TStringStart";
    case TokenKind::TStringMiddle: return "TStringMiddle";
    case TokenKind::TStringEnd: return "TStringEnd";
    case TokenKind::Lpar: return "Lpar";
    case TokenKind::Rpar: return "Rpar";
    case TokenKind::Lsqb: return "Lsqb";
    case TokenKind::Rsqb: return "Rsqb";
    case TokenKind::Lbrace: return "Lbrace";
    case TokenKind::Rbrace: return "Rbrace";
    case TokenKind::Colon: return "Colon";
    case TokenKind::Comma: return "Comma";
    case TokenKind::Semi: return "Semi";
    case TokenKind::Dot: return "Dot";
    case TokenKind::Ellipsis: return "Ellipsis";
    case TokenKind::Rarrow: return "Rarrow";
    case TokenKind::Exclamation: return "Exclamation";
    case TokenKind::Plus: return "Plus";
    case TokenKind::Minus: return "Minus";
    case TokenKind::Star: return "Star";
    case TokenKind::Slash: return "Slash";
    case TokenKind::Vbar: return "Vbar";
    case TokenKind::Amper: return "Amper";
    case TokenKind::Less: return "Less";
    case TokenKind::Greater: return "Greater";
    case TokenKind::Equal: return "Equal";
    case TokenKind::Percent: return "Percent";
    case TokenKind::Tilde: return "Tilde";
    case TokenKind::CircumFlex: return "CircumFlex";
    case TokenKind::At: return "At";
    case TokenKind::EqEqual: return "EqEqual";
    case TokenKind::NotEqual: return "NotEqual";
    case TokenKind::LessEqual: return "LessEqual";
    case TokenKind::GreaterEqual: return "GreaterEqual";
    case TokenKind::LeftShift: return "LeftShift";
    case TokenKind::RightShift: return "RightShift";
    case TokenKind::DoubleStar: return "DoubleStar";
    case TokenKind::DoubleSlash: return "DoubleSlash";
    case TokenKind::ColonEqual: return "ColonEqual";
    case TokenKind::PlusEqual: return "PlusEqual";
    case TokenKind::MinusEqual: return "MinusEqual";
    case TokenKind::StarEqual: return "StarEqual";
    case TokenKind::SlashEqual: return "SlashEqual";
    case TokenKind::PercentEqual: return "PercentEqual";
    case TokenKind::AmperEqual: return "AmperEqual";
    case TokenKind::VbarEqual: return "VbarEqual";
    case TokenKind::CircumflexEqual: return "CircumflexEqual";
    case TokenKind::LeftShiftEqual: return "LeftShiftEqual";
    case TokenKind::RightShiftEqual: return "RightShiftEqual";
    case TokenKind::DoubleStarEqual: return "DoubleStarEqual";
    case TokenKind::DoubleSlashEqual: return "DoubleSlashEqual";
    case TokenKind::AtEqual: return "AtEqual";
    case TokenKind::False: return "False";
    case TokenKind::None: return "None";
    case TokenKind::True: return "True";
    case TokenKind::And: return "And";
    case TokenKind::As: return "As";
    case TokenKind::Assert: return "Assert";
    case TokenKind::Async: return "Async";
    case TokenKind::Await: return "Await";
    case TokenKind::Break: return "Break";
    case TokenKind::Class: return "Class";
    case TokenKind::Continue: return "Continue";
    case TokenKind::Def: return "Def";
    case TokenKind::Del: return "Del";
    case TokenKind::Elif: return "Elif";
    case TokenKind::Else: return "Else";
    case TokenKind::Except: return "Except";
    case TokenKind::Finally: return "Finally";
    case TokenKind::For: return "For";
    case TokenKind::From: return "From";
    case TokenKind::Global: return "Global";
    case TokenKind::If: return "If";
    case TokenKind::Import: return "Import";
    case TokenKind::In: return "In";
    case TokenKind::Is: return "Is";
    case TokenKind::Lambda: return "Lambda";
    case TokenKind::Nonlocal: return "Nonlocal";
    case TokenKind::Not: return "Not";
    case TokenKind::Or: return "Or";
    case TokenKind::Pass: return "Pass";
    case TokenKind::Raise: return "Raise";
    case TokenKind::Return: return "Return";
    case TokenKind::Try: return "Try";
    case TokenKind::While: return "While";
    case TokenKind::With: return "With";
    case TokenKind::Yield: return "Yield";
    case TokenKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

// Sorts by length and then by first byte, so a name costs at most two string comparisons. "else"
// has length 4 and starts with e: it is not "elif", so the last comparison decides. Matching is
// case-sensitive, and words such as match, case and type are not listed and come out as Name, as
// does an empty string.
TokenKind keyword_kind(std::string_view s) {
  // Keywords are 2 to 8 bytes long and start with a lowercase letter or F, N, T.
  auto is = [&](std::string_view kw, TokenKind k) { return s == kw ? k : TokenKind::Name; };
  switch (s.size()) {
    case 2:
      switch (s[0]) {
        case 'a': return is("as", TokenKind::As);
        // The length is known to be 2 and the first byte to be i, so the second byte alone
        // decides.
        case 'i':
          if (s[1] == 'f') return TokenKind::If;
          if (s[1] == 'n') return TokenKind::In;
          if (s[1] == 's') return TokenKind::Is;
          return TokenKind::Name;
        case 'o': return is("or", TokenKind::Or);
        default: return TokenKind::Name;
      }
    case 3:
      switch (s[0]) {
        case 'a': return is("and", TokenKind::And);
        case 'd':
          if (s == "def") return TokenKind::Def;
          return is("del", TokenKind::Del);
        case 'f': return is("for", TokenKind::For);
        case 'n': return is("not", TokenKind::Not);
        case 't': return is("try", TokenKind::Try);
        default: return TokenKind::Name;
      }
    case 4:
      switch (s[0]) {
        case 'N': return is("None", TokenKind::None);
        case 'T': return is("True", TokenKind::True);
        case 'e':
          if (s == "elif") return TokenKind::Elif;
          return is("else", TokenKind::Else);
        case 'f': return is("from", TokenKind::From);
        case 'p': return is("pass", TokenKind::Pass);
        case 'w': return is("with", TokenKind::With);
        default: return TokenKind::Name;
      }
    case 5:
      switch (s[0]) {
        case 'F': return is("False", TokenKind::False);
        case 'a':
          if (s == "async") return TokenKind::Async;
          return is("await", TokenKind::Await);
        case 'b': return is("break", TokenKind::Break);
        case 'c': return is("class", TokenKind::Class);
        case 'r': return is("raise", TokenKind::Raise);
        case 'w': return is("while", TokenKind::While);
        case 'y': return is("yield", TokenKind::Yield);
        default: return TokenKind::Name;
      }
    case 6:
      switch (s[0]) {
        case 'a': return is("assert", TokenKind::Assert);
        case 'e': return is("except", TokenKind::Except);
        case 'g': return is("global", TokenKind::Global);
        case 'i': return is("import", TokenKind::Import);
        case 'l': return is("lambda", TokenKind::Lambda);
        case 'r': return is("return", TokenKind::Return);
        default: return TokenKind::Name;
      }
    case 7: return is("finally", TokenKind::Finally);
    case 8:
      if (s == "continue") return TokenKind::Continue;
      return is("nonlocal", TokenKind::Nonlocal);
    default:
      return TokenKind::Name;
  }
}

namespace {

// Character classes of ASCII bytes for the hot loops.
enum : std::uint8_t { kIdStart = 1, kIdContinue = 2, kDigit = 4, kHexDigit = 8, kStringStop = 16 };

// One byte of class bits for each byte value, computed at compile time, so the scanning loops test
// a class with one load and one mask.
struct CharTable {
  std::uint8_t bits[256] = {};
  constexpr CharTable() {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t b = 0;
      bool alpha = ascii::is_letter(static_cast<char>(c));
      bool digit = c >= '0' && c <= '9';
      // All bytes from 0x80 up count as identifier bytes. A multi-byte character is thus taken
      // whole into the name, and verify_identifier() later decides whether it belongs there.
      if (alpha || c == '_' || c >= 0x80) b |= kIdStart | kIdContinue;
      if (digit) b |= kIdContinue | kDigit | kHexDigit;
      if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) b |= kHexDigit;
      // The bytes at which lex_string() has to look closer. Both quotes are here because the table
      // cannot know which one opened the string.
      if (c == '\\' || c == '\'' || c == '"' || c == '\n' || c == '\r') b |= kStringStop;
      bits[c] = b;
    }
  }
};
constexpr CharTable kChars;

// The cast matters where char is signed: a byte such as 0xE2 would otherwise give a negative
// index. NUL has no class bits, so testing the result of at() past the end simply answers no.
inline bool has(char c, std::uint8_t bit) {
  return (kChars.bits[static_cast<unsigned char>(c)] & bit) != 0;
}

// Identifier characters by the character database `db`: a character that
// database does not know is not one, whatever later versions say of it.
bool is_python_id_start(char32_t c, UnicodeVersion db) {
  // The underscore is named apart because Unicode gives it XID_Continue but not XID_Start.
  return c == '_' || (unicode::is_xid_start(c) && unicode::assigned_by(c, db.major, db.minor));
}

bool is_python_id_continue(char32_t c, UnicodeVersion db) {
  return unicode::is_xid_continue(c) && unicode::assigned_by(c, db.major, db.minor);
}

std::string hex_code_point(char32_t c) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "U+";
  // At least four digits, as Python writes them (U+20AC, U+1E290, U+10FFFF).
  int width = c > 0xFFFFF ? 6 : c > 0xFFFF ? 5 : 4;
  // Writes the hex digits from the highest down: 0x20AC has width 4 and shifts of 12, 8, 4 and 0,
  // giving 2, 0, A, C.
  for (int i = width - 1; i >= 0; --i) out.push_back(digits[(c >> (4 * i)) & 0xF]);
  return out;
}

// A stack of at most N entries; callers check the capacity before pushing.
// The first few entries live in the stack object itself and the full array is
// allocated only when nesting goes deeper, so a lexer for a short expression
// stays small (one lexer is made per template expression, and an allocation of
// the full arrays, several KB, is a slow path of malloc).
template <class T, std::size_t N>
class FixedStack {
 public:
  void push_back(const T& v) {
    assert(size_ < N);
    // The push after the inline entries are full moves the stack to the heap. Without the !deep_
    // test, a stack that shrank to that size and grew again would be overwritten with the stale
    // inline copies.
    if (size_ == kInline && !deep_) spill();
    data()[size_++] = v;
  }
  // Just lowers the count and leaves the old value in place. The stack must not be empty, or the
  // unsigned size wraps around.
  void pop_back() { --size_; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  T& operator[](std::size_t i) { return data()[i]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // Never more than N, so the copy in spill() fits the heap array.
  static constexpr std::size_t kInline = N < 8 ? N : 8;

  // Once the heap array exists it stays in use for the life of the stack, even when few entries
  // are left.
  T* data() { return deep_ ? deep_.get() : inline_.data(); }
  const T* data() const { return deep_ ? deep_.get() : inline_.data(); }
  // Being noinline keeps the allocation out of the code of push_back(), which runs for each
  // bracket.
  [[gnu::noinline]] void spill() {
    deep_ = std::make_unique<T[]>(N);
    std::copy(inline_.begin(), inline_.end(), deep_.get());
  }

  // Entries at or beyond size_ hold no meaningful value and must not be read.
  std::array<T, kInline> inline_;
  std::unique_ptr<T[]> deep_;
  std::size_t size_ = 0;
};

// An open bracket. The top entry steers advance(): a plain bracket means ordinary code, a field
// with in_spec set means format spec text.
struct Bracket {
  // Kept for naming the line of the opening bracket in messages and for reporting a bracket left
  // open at the end.
  std::uint32_t offset;
  char open;     // '(', '[' or '{'
  bool field;    // the '{' of an f-string replacement field
  bool in_spec;  // the field has reached its format specification
};

// An f-string or t-string whose closing quote has not been reached. Nested strings stack up, the
// innermost on top.
struct FStringContext {
  std::uint32_t start;          // offset of the prefix
  // While the bracket stack has exactly this size the lexer is in the literal text of the string.
  // One more entry means that a replacement field is open.
  std::uint32_t bracket_depth;  // brackets open when the string started
  char quote;
  bool triple;
  bool raw;
  bool tstring;
};

// Keeps a view of the source and a reference to the token list, so both must outlive it. It
// appends to the list and does not clear what is already there.
class Lexer {
 public:
  // The narrowed n_ is right only for texts below UINT32_MAX bytes. check_source() refuses longer
  // ones before any lexing.
  Lexer(std::string_view src, Mode mode, std::vector<Token>& out, UnicodeVersion unicode)
      : src_(src), n_(static_cast<std::uint32_t>(src.size())), mode_(mode), unicode_(unicode), out_(out) {}

  TokenizeOutcome run() {
    while (advance()) {
    }
    // Moves the outcome out of the lexer, so run() is good for one call.
    return std::move(outcome_);
  }

  // Lexes until at least one more token has been appended (or the text has
  // ended); false once the list already ends with its EndOfFile token.
  bool advance() {
    if (finished_) return false;
    // The source is checked on the first call and not in the constructor, so a bad source yields
    // an outcome and closing tokens like any later error.
    if (!started_) {
      started_ = true;
      if (!check_source()) return finish();
      // The base level. It is never popped, so indents_.back() is valid wherever indentation is
      // compared.
      indents_.push_back(0);
    }
    const std::size_t before = out_.size();
    // A step may append nothing: a backslash before a line break only moves pos_. The loop goes on
    // until the list grows, the text ends or an error is set.
    while (!outcome_.error && !done_ && out_.size() == before) {
      // Picks the lexing mode anew for each step. In f"{x:>3}" the bracket stack is at the
      // string's depth before the brace (literal text), one deeper for x and the colon (code),
      // then marked in_spec for >3 (spec text), and back at the string's depth after the closing
      // brace.
      if (!fstrings_.empty() && brackets_.size() == fstrings_.back().bracket_depth) {
        lex_fstring_text<false>();
      } else if (!brackets_.empty() && brackets_.back().field && brackets_.back().in_spec) {
        lex_fstring_text<true>();
      } else {
        lex_normal();
      }
    }
    if (outcome_.error || done_) finish();
    // True even when this call has ended the list, because it has appended tokens. The call after
    // it returns false.
    return true;
  }

  const TokenizeOutcome& outcome() const { return outcome_; }

 private:
  // What the rest of the lexer builds on: offsets fit 32 bits, no NUL occurs in the text, so at()
  // can use it as the end mark, and names can be decoded as valid UTF-8.
  bool check_source() {
    if (src_.size() >= UINT32_MAX) {
      fail(ParseErrorKind::Lexical, "source is too large", 0, 0);
      return false;
    }
    // memchr() must not be given a null pointer even for zero bytes, and an empty view may hold
    // one.
    const void* nul = src_.empty() ? nullptr : std::memchr(src_.data(), '\0', src_.size());
    if (nul) {
      auto at = static_cast<std::uint32_t>(static_cast<const char*>(nul) - src_.data());
      fail(ParseErrorKind::Lexical, "source code cannot contain null bytes", at, at + 1);
      return false;
    }
    std::size_t bad = utf8::first_invalid(src_);
    // first_invalid() gives the size of the text when it finds nothing wrong.
    if (bad != src_.size()) {
      auto at = static_cast<std::uint32_t>(bad);
      fail(ParseErrorKind::Lexical, "source is not valid UTF-8", at, at + 1);
      return false;
    }
    return true;
  }

  // Ends the list: after an error with an Unknown token at its place and
  // EndOfFile (a finished text has emitted EndOfFile already).
  bool finish() {
    finished_ = true;
    // Tokens emitted before the error stay in the list. The Unknown token is empty and sits where
    // the error starts.
    if (outcome_.error) {
      std::uint32_t at = outcome_.error->range->start;
      out_.push_back({{at, at}, TokenKind::Unknown});
      out_.push_back({{n_, n_}, TokenKind::EndOfFile});
    }
    return true;
  }

  // For tokens that do not make a line logical: comments, line breaks and indentation. Middle
  // parts of f-strings also come here, as their start token has already marked the line.
  void emit(TokenKind kind, std::uint32_t start, std::uint32_t end) {
    out_.push_back({{start, end}, kind});
  }
  // The flag set here makes the next line break outside brackets a Newline. Without it the break
  // is a NonLogicalNewline, as after a line with only a comment.
  void emit_significant(TokenKind kind, std::uint32_t start, std::uint32_t end) {
    out_.push_back({{start, end}, kind});
    line_has_content_ = true;
  }

  void fail(ParseErrorKind kind, std::string message, std::uint32_t start, std::uint32_t end) {
    // The first error wins. Later ones are dropped, so a follow-up failure cannot hide the cause.
    if (outcome_.error) return;
    outcome_.error = parse_error(kind, std::move(message), {start, end});
  }

  // Gives NUL past the end, which lets callers look ahead by two or three bytes without bounds
  // checks.
  char at(std::uint32_t i) const { return i < n_ ? src_[i] : '\0'; }

  // 1-based line of `offset`, counting "\n", "\r\n" and a lone "\r" as breaks.
  std::uint32_t line_of(std::uint32_t offset) const {
    std::uint32_t line = 1;
    for (std::uint32_t i = 0; i < offset && i < n_; ++i) {
      if (src_[i] == '\n') ++line;
      else if (src_[i] == '\r' && at(i + 1) != '\n') ++line;
    }
    return line;
  }

  // ---- Indentation (module mode) -------------------------------------------

  // At the start of a logical line outside brackets: measures the indentation
  // and emits Indent or Dedent tokens. Blank and comment-only lines are skipped
  // by the caller's newline handling and do not change the indentation.
  void handle_indentation() {
    // Cleared first, so the remaining tokens of this line do not measure the indentation again.
    at_line_start_ = false;
    std::uint32_t col = 0;
    std::uint32_t i = pos_;
    while (i < n_) {
      char c = src_[i];
      // A tab goes to the next multiple of 8, so column 3 becomes 8 and column 8 becomes 16. A
      // form feed starts again from 0.
      if (c == ' ') ++col;
      else if (c == '\t') col = (col / 8 + 1) * 8;
      else if (c == '\f') col = 0;
      else break;
      ++i;
    }
    char c = at(i);
    // pos_ is left where it was. lex_normal() then skips the white space, emits the comment or
    // line break, and the break sets at_line_start_ for the next line.
    if (i >= n_ || c == '#' || c == '\n' || c == '\r' || (c == '\\' && i + 1 >= n_)) {
      return;  // blank line: no indentation change
    }
    if (col > indents_.back()) {
      // Checked before the push, as the stack itself does not refuse an entry beyond its capacity.
      if (indents_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
        fail(ParseErrorKind::TooDeep, "too many levels of indentation", pos_, i);
        return;
      }
      indents_.push_back(col);
      emit(TokenKind::Indent, pos_, i);
    } else {
      // Emits an empty Dedent for each level left. With levels 0, 4 and 8, column 0 gives two.
      // Column 2 also pops both, then differs from 0 and is an error. Column 0 always stops the
      // loop.
      while (col < indents_.back()) {
        indents_.pop_back();
        emit(TokenKind::Dedent, i, i);
      }
      if (col != indents_.back()) {
        fail(ParseErrorKind::Indentation, "unindent does not match any outer indentation level",
             pos_, i);
      }
    }
    pos_ = i;
  }

  // In expression mode a last line of only white space, without a line break
  // after it, is not blank to the reference tokenizer: indented, it is an
  // unexpected indent (blank lines end with a line break, and text given to
  // the expression parser gets none added). Leading white space before the
  // expression is accepted; this only looks at the lines after it.
  bool indented_end_of_text() {
    // Measures columns as handle_indentation() does but leaves pos_ alone, so a false answer has
    // no effect on the lexing that follows.
    std::uint32_t col = 0;
    std::uint32_t i = pos_;
    for (; i < n_; ++i) {
      char c = src_[i];
      if (c == ' ') ++col;
      else if (c == '\t') col = (col / 8 + 1) * 8;
      else if (c == '\f') col = 0;
      else return false;
    }
    // Nothing after the last break, or a form feed last, gives column 0 and is accepted. "a\n  "
    // reaches column 2 and fails with the range 2 to 4, while "a\n  \n" has already returned false
    // at its line break.
    if (col == 0) return false;
    fail(ParseErrorKind::Indentation, "unexpected indent", pos_, i);
    return true;
  }

  // ---- Ordinary tokens -------------------------------------------------------

  void lex_normal() {
    // Inside brackets or an f-string a new line continues the old one, so its indentation means
    // nothing.
    if (mode_ == Mode::Module && at_line_start_ && brackets_.empty() && fstrings_.empty()) {
      handle_indentation();
      if (outcome_.error) return;
    } else if (at_line_start_ && brackets_.empty() && fstrings_.empty()) {
      at_line_start_ = false;
      // pos_ is 0 on the first line, which exempts white space before the expression.
      if (pos_ > 0 && indented_end_of_text()) return;
    }
    while (pos_ < n_ && (src_[pos_] == ' ' || src_[pos_] == '\t' || src_[pos_] == '\f')) ++pos_;
    if (pos_ >= n_) {
      lex_end_of_file();
      return;
    }
    std::uint32_t start = pos_;
    char c = src_[pos_];
    switch (c) {
      // The comment stops before the line break, which becomes a token of its own in the next
      // step.
      case '#': {
        std::uint32_t e = pos_;
        while (e < n_ && src_[e] != '\n' && src_[e] != '\r') ++e;
        emit(TokenKind::Comment, start, e);
        pos_ = e;
        return;
      }
      case '\n':
      case '\r': {
        std::uint32_t e = pos_ + 1;
        // CR LF is one line break and gives one token of two bytes.
        if (c == '\r' && at(e) == '\n') ++e;
        bool logical = brackets_.empty() && line_has_content_;
        emit(logical ? TokenKind::Newline : TokenKind::NonLogicalNewline, start, e);
        pos_ = e;
        // Inside brackets both flags stay as they are: the logical line goes on, and no
        // indentation is measured on the next one.
        if (brackets_.empty()) {
          line_has_content_ = false;
          at_line_start_ = true;
        }
        return;
      }
      case '\\': {
        // A backslash joins two lines by moving past the break without a token. at_line_start_
        // stays unset, so the second line's indentation is not measured.
        char next = at(pos_ + 1);
        if (next == '\n') {
          pos_ += 2;
        } else if (next == '\r') {
          pos_ += at(pos_ + 2) == '\n' ? 3 : 2;
        } else if (pos_ + 1 >= n_) {
          fail(ParseErrorKind::Lexical, "unexpected EOF while parsing", start, n_);
        } else {
          fail(ParseErrorKind::Lexical, "unexpected character after line continuation character",
               start, start + 1);
        }
        // The joined line must exist: a source that ends right after the backslash and its line
        // break is refused too.
        if (pos_ >= n_ && !outcome_.error) {
          fail(ParseErrorKind::Lexical, "unexpected EOF while parsing", start, n_);
        }
        return;
      }
      case '\'':
      case '"':
        lex_string(start, 0, false, false, false, false);
        return;
      default:
        break;
    }
    // The look-ahead separates .5, a number, from the dot of an attribute or an ellipsis.
    if (has(c, kDigit) || (c == '.' && has(at(pos_ + 1), kDigit))) {
      lex_number();
      return;
    }
    // Takes the non-ASCII bytes as well, so lex_operator() sees ASCII only.
    if (has(c, kIdStart)) {
      lex_name_or_prefixed_string();
      return;
    }
    lex_operator();
  }

  void lex_end_of_file() {
    // Comes before the bracket check: in f'{x the brace of the field is open too, but the
    // unterminated string is what gets reported, from its prefix to the end.
    if (!fstrings_.empty()) {
      const FStringContext& fs = fstrings_.back();
      fail(ParseErrorKind::Lexical, unterminated_fstring_message(fs, n_), fs.start, n_);
      return;
    }
    if (mode_ == Mode::Module) {
      // A module whose last line has no line break still gets its Newline, with an empty range,
      // ahead of the Dedents that close the open blocks.
      if (line_has_content_ && brackets_.empty()) emit(TokenKind::Newline, n_, n_);
      while (indents_.size() > 1) {
        indents_.pop_back();
        emit(TokenKind::Dedent, n_, n_);
      }
    }
    // Not an error at this level. The innermost open bracket goes into the outcome, and the caller
    // decides what to report.
    if (!brackets_.empty()) {
      const Bracket& b = brackets_.back();
      TokenKind k = b.open == '(' ? TokenKind::Lpar : b.open == '[' ? TokenKind::Lsqb : TokenKind::Lbrace;
      outcome_.unclosed_bracket = Token{{b.offset, b.offset + 1}, k};
    }
    emit(TokenKind::EndOfFile, n_, n_);
    done_ = true;
  }

  void open_bracket(char c, TokenKind kind, bool field) {
    std::uint32_t start = pos_;
    // Refuses the bracket before it is pushed, so the stack never outgrows its array and deeply
    // nested input ends in an error.
    if (brackets_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
      fail(ParseErrorKind::TooDeep, "too many nested parentheses", start, start + 1);
      return;
    }
    // pos_ is at the bracket. The entry starts outside a format spec, so what follows is lexed as
    // code even when the bracket is a field nested in a spec.
    brackets_.push_back({start, c, field, false});
    emit_significant(kind, start, start + 1);
    ++pos_;
  }

  void close_bracket(char c, TokenKind kind) {
    std::uint32_t start = pos_;
    char expected_open = c == ')' ? '(' : c == ']' ? '[' : '{';
    if (brackets_.empty()) {
      fail(ParseErrorKind::Syntax, std::string("unmatched '") + c + "'", start, start + 1);
      return;
    }
    const Bracket& top = brackets_.back();
    if (top.open != expected_open) {
      std::string message = std::string("closing parenthesis '") + c +
                            "' does not match opening parenthesis '" + top.open + "'";
      // A wrong closer directly in a field, as in f"{x)}", is reported as unmatched, without
      // naming the brace that opened the field.
      if (top.field) {
        message = std::string("f-string: unmatched '") + c + "'";
      } else {
        std::uint32_t open_line = line_of(top.offset);
        if (open_line != line_of(start)) message += " on line " + std::to_string(open_line);
      }
      fail(ParseErrorKind::Syntax, std::move(message), start, start + 1);
      return;
    }
    // Popping also restores the mode: after the brace of a field the stack is back at the string's
    // depth, and advance() goes on with its text. The reference top must not be used from here on.
    brackets_.pop_back();
    emit_significant(kind, start, start + 1);
    ++pos_;
  }

  // Tries the longest operator first: **= before ** before *. Testing the short form first would
  // split the long ones.
  void lex_operator() {
    std::uint32_t s = pos_;
    char c = src_[pos_];
    char c1 = at(pos_ + 1);
    char c2 = at(pos_ + 2);
    auto op = [&](TokenKind k, std::uint32_t len) {
      emit_significant(k, s, s + len);
      pos_ = s + len;
    };
    // True only directly inside a field. In f"{x[1:2]}" the top entry at the colon is the square
    // bracket, so the colon belongs to the slice.
    bool in_field = !brackets_.empty() && brackets_.back().field;
    switch (c) {
      case '(': open_bracket('(', TokenKind::Lpar, false); return;
      case '[': open_bracket('[', TokenKind::Lsqb, false); return;
      case '{': open_bracket('{', TokenKind::Lbrace, false); return;
      case ')': close_bracket(')', TokenKind::Rpar); return;
      case ']': close_bracket(']', TokenKind::Rsqb); return;
      case '}': close_bracket('}', TokenKind::Rbrace); return;
      case ':':
        if (in_field) {
          // A colon directly inside a replacement field starts its format spec.
          brackets_.back().in_spec = true;
          return op(TokenKind::Colon, 1);
        }
        // Not reached directly inside a field, where := is a colon followed by spec text starting
        // with =. Within parentheses in the field it is one token again.
        if (c1 == '=') return op(TokenKind::ColonEqual, 2);
        return op(TokenKind::Colon, 1);
      case ',': return op(TokenKind::Comma, 1);
      case ';': return op(TokenKind::Semi, 1);
      case '.':
        // Takes three dots or one; two dots come out as two Dot tokens.
        if (c1 == '.' && c2 == '.') return op(TokenKind::Ellipsis, 3);
        return op(TokenKind::Dot, 1);
      case '+': return c1 == '=' ? op(TokenKind::PlusEqual, 2) : op(TokenKind::Plus, 1);
      case '-':
        if (c1 == '>') return op(TokenKind::Rarrow, 2);
        return c1 == '=' ? op(TokenKind::MinusEqual, 2) : op(TokenKind::Minus, 1);
      case '*':
        if (c1 == '*') return c2 == '=' ? op(TokenKind::DoubleStarEqual, 3) : op(TokenKind::DoubleStar, 2);
        return c1 == '=' ? op(TokenKind::StarEqual, 2) : op(TokenKind::Star, 1);
      case '/':
        if (c1 == '/') return c2 == '=' ? op(TokenKind::DoubleSlashEqual, 3) : op(TokenKind::DoubleSlash, 2);
        return c1 == '=' ? op(TokenKind::SlashEqual, 2) : op(TokenKind::Slash, 1);
      case '|': return c1 == '=' ? op(TokenKind::VbarEqual, 2) : op(TokenKind::Vbar, 1);
      case '&': return c1 == '=' ? op(TokenKind::AmperEqual, 2) : op(TokenKind::Amper, 1);
      case '^': return c1 == '=' ? op(TokenKind::CircumflexEqual, 2) : op(TokenKind::CircumFlex, 1);
      case '%': return c1 == '=' ? op(TokenKind::PercentEqual, 2) : op(TokenKind::Percent, 1);
      case '@': return c1 == '=' ? op(TokenKind::AtEqual, 2) : op(TokenKind::At, 1);
      case '~': return op(TokenKind::Tilde, 1);
      case '<':
        if (c1 == '<') return c2 == '=' ? op(TokenKind::LeftShiftEqual, 3) : op(TokenKind::LeftShift, 2);
        return c1 == '=' ? op(TokenKind::LessEqual, 2) : op(TokenKind::Less, 1);
      case '>':
        if (c1 == '>') return c2 == '=' ? op(TokenKind::RightShiftEqual, 3) : op(TokenKind::RightShift, 2);
        return c1 == '=' ? op(TokenKind::GreaterEqual, 2) : op(TokenKind::Greater, 1);
      case '=': return c1 == '=' ? op(TokenKind::EqEqual, 2) : op(TokenKind::Equal, 1);
      // In a field, != is still the comparison, and a single ! stands before a conversion such as
      // r.
      case '!': return c1 == '=' ? op(TokenKind::NotEqual, 2) : op(TokenKind::Exclamation, 1);
      default: break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    // Control characters are invisible in a message, so they are named by code point. Printable
    // leftovers such as $ or ? get the general message.
    if (u < 0x20 || u == 0x7F) {
      fail(ParseErrorKind::Lexical,
           "invalid non-printable character " + hex_code_point(static_cast<char32_t>(u)), s, s + 1);
    } else {
      fail(ParseErrorKind::Lexical, "invalid syntax", s, s + 1);
    }
  }

  // ---- Names and string prefixes -------------------------------------------

  void lex_name_or_prefixed_string() {
    std::uint32_t start = pos_;
    std::uint32_t e = pos_;
    bool ascii = true;
    while (e < n_ && has(src_[e], kIdContinue)) {
      if (static_cast<unsigned char>(src_[e]) >= 0x80) ascii = false;
      ++e;
    }
    char next = at(e);
    // A prefix has at most two letters. A longer word before a quote is a name, and the string
    // after it a separate token.
    if ((next == '\'' || next == '"') && e - start <= 2 && ascii) {
      bool raw = false, bytes = false, fstr = false, tstr = false, unicode = false, ok = true;
      for (std::uint32_t i = start; i < e; ++i) {
        // Setting bit 0x20 turns an upper-case letter into its lower-case form. A letter that
        // occurs twice, as in rr'a', clears ok.
        switch (src_[i] | 0x20) {
          case 'r': ok = ok && !raw; raw = true; break;
          case 'b': ok = ok && !bytes; bytes = true; break;
          case 'f': ok = ok && !fstr; fstr = true; break;
          case 't': ok = ok && !tstr; tstr = true; break;
          case 'u': ok = ok && !unicode; unicode = true; break;
          default: ok = false;
        }
      }
      int kinds = bytes + fstr + tstr + unicode;
      // r goes with b, f or t but not with u, and those four exclude each other. bu'a' counts two
      // kinds, so the code falls through and lexes bu as a name.
      if (ok && kinds <= 1 && !(unicode && raw)) {
        pos_ = e;
        lex_string(start, e - start, raw, bytes, fstr, tstr);
        return;
      }
    }
    std::string_view text = src_.substr(start, e - start);
    // The check precedes the emit, so a refused name leaves no Name token behind.
    if (!ascii && !verify_identifier(text, start)) return;
    // Keywords are pure ASCII, so other names skip the lookup.
    emit_significant(ascii ? keyword_kind(text) : TokenKind::Name, start, e);
    pos_ = e;
  }

  // Checks a name holding non-ASCII characters as Python does: the name as
  // written (not its NFKC form) must be an identifier, "_" or XID_Start first
  // and XID_Continue after, by the character database of the interpreter that
  // will compile the text (Unicode 14.0 for Python 3.11, 13.0 for 3.9). Names
  // are normalised only after this check, so `x²` is refused although its NFKC
  // form `x2` is an identifier.
  bool verify_identifier(std::string_view text, std::uint32_t base) {
    std::size_t j = 0;
    bool first = true;
    while (j < text.size()) {
      // decode() moves j past the character, so its start is saved for the error range. With a
      // three-byte character after x, at_char is 1 and j becomes 4.
      std::size_t at_char = j;
      char32_t ch = utf8::decode(text, j);
      bool ok = first ? is_python_id_start(ch, unicode_) : is_python_id_continue(ch, unicode_);
      first = false;
      if (!ok) {
        auto s = static_cast<std::uint32_t>(base + at_char);
        fail(ParseErrorKind::Lexical, "invalid character (" + hex_code_point(ch) + ")", s,
             static_cast<std::uint32_t>(base + j));
        return false;
      }
    }
    return true;
  }

  // ---- Numbers --------------------------------------------------------------

  // Consumes digits of a class with single underscores between them; returns
  // false on an underscore that is not followed by a digit.
  bool eat_digits(std::uint8_t cls) {
    // Succeeds without moving when there is no digit at all, so callers that need one must test
    // for it first.
    while (pos_ < n_) {
      char c = src_[pos_];
      if (has(c, cls)) {
        ++pos_;
      } else if (c == '_' && has(at(pos_ + 1), cls)) {
        pos_ += 2;
      } else if (c == '_') {
        // pos_ stays on the underscore, which is where the caller's error range ends.
        return false;
      } else {
        break;
      }
    }
    return true;
  }

  // After a number: an identifier character may follow only where it begins
  // one of the keywords that the reference tokenizer allows there.
  bool number_end_ok() {
    char c = at(pos_);
    if (!has(c, kIdContinue)) return true;
    std::string_view rest = src_.substr(pos_);
    // Compares just the beginning of what follows, so 1ifx passes here and becomes the number 1
    // and the name ifx.
    for (std::string_view kw : {"and", "else", "for", "if", "in", "is", "not", "or"}) {
      if (rest.substr(0, kw.size()) == kw) return true;
    }
    return false;
  }

  void lex_number() {
    std::uint32_t start = pos_;
    char c = src_[pos_];
    // Reports from the start of the literal through the byte at pos_, or to the end of the text if
    // nothing is left.
    auto bad = [&](const char* message) {
      std::uint32_t e = pos_ < n_ ? pos_ + 1 : n_;
      fail(ParseErrorKind::Lexical, message, start, e);
    };
    char radix = static_cast<char>(at(pos_ + 1) | 0x20);
    if (c == '0' && (radix == 'x' || radix == 'o' || radix == 'b')) {
      pos_ += 2;
      // One underscore may follow the radix letter, as in 0x_FF. A second one fails the digit test
      // below.
      if (at(pos_) == '_') ++pos_;
      const char* name = radix == 'x' ? "invalid hexadecimal literal"
                         : radix == 'o' ? "invalid octal literal"
                                        : "invalid binary literal";
      auto is_digit = [&](char d) {
        if (radix == 'x') return has(d, kHexDigit);
        if (radix == 'o') return d >= '0' && d <= '7';
        return d == '0' || d == '1';
      };
      if (!is_digit(at(pos_))) {
        // A decimal digit too large for the radix, as in 0b2, gets the message that names the
        // digit. For hexadecimal every decimal digit is valid.
        if (radix != 'x' && has(at(pos_), kDigit)) {
          return bad_digit(start, radix);
        }
        return bad(name);
      }
      while (pos_ < n_) {
        char d = src_[pos_];
        if (is_digit(d)) ++pos_;
        else if (d == '_' && is_digit(at(pos_ + 1))) pos_ += 2;
        else break;
      }
      if (radix != 'x' && has(at(pos_), kDigit)) return bad_digit(start, radix);
      // An underscore left here is trailing or doubled. Hex digits are taken greedily, so 0xfor
      // becomes 0xf followed by the keyword or.
      if (at(pos_) == '_' || !number_end_ok()) return bad(name);
      emit_significant(TokenKind::Int, start, pos_);
      return;
    }
    TokenKind kind = TokenKind::Int;
    // Only noted at first, because the rest of the literal decides: 0777 is an error, but 0777.5,
    // 0777e1 and 0777j are legal.
    bool leading_zero_problem = false;
    if (c != '.') {
      if (c == '0') {
        // Zeros only, or a float/imaginary literal with leading zeros.
        while (pos_ < n_ && (src_[pos_] == '0' || (src_[pos_] == '_' && has(at(pos_ + 1), kDigit)))) {
          ++pos_;
        }
        // A nonzero digit after the zeros. The others are consumed too, so the error range covers
        // the whole literal.
        if (has(at(pos_), kDigit)) {
          leading_zero_problem = true;
          if (!eat_digits(kDigit)) return bad("invalid decimal literal");
        }
        if (at(pos_) == '_') return bad("invalid decimal literal");
      } else if (!eat_digits(kDigit)) {
        return bad("invalid decimal literal");
      }
    }
    if (at(pos_) == '.') {
      kind = TokenKind::Float;
      ++pos_;
      // Digits after the point are optional, so "1." is a complete Float.
      if (has(at(pos_), kDigit) && !eat_digits(kDigit)) return bad("invalid decimal literal");
      if (at(pos_) == '_') return bad("invalid decimal literal");
    }
    if ((at(pos_) | 0x20) == 'e') {
      // Remembers the e, which turns out to be an exponent only if a digit follows, with or
      // without a sign.
      std::uint32_t save = pos_;
      ++pos_;
      if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
      if (!has(at(pos_), kDigit)) {
        // "1else": the e begins a keyword that the reference tokenizer lets through.
        pos_ = save;
        // In 1else the lexer is back at the e, finds the keyword else and ends the number as Int
        // 1. In 1ex no keyword matches, and the error range runs through the byte after the e.
        if (!number_end_ok()) {
          pos_ = save + 1;
          return bad("invalid decimal literal");
        }
        if (leading_zero_problem && kind == TokenKind::Int) return leading_zeros(start);
        emit_significant(kind, start, pos_);
        return;
      }
      if (!eat_digits(kDigit)) return bad("invalid decimal literal");
      kind = TokenKind::Float;
    }
    if ((at(pos_) | 0x20) == 'j') {
      ++pos_;
      // Overrides Int and Float alike, and so also lifts the ban on leading zeros.
      kind = TokenKind::Complex;
      if (!number_end_ok()) return bad("invalid imaginary literal");
    } else if (!number_end_ok()) {
      return bad("invalid decimal literal");
    }
    if (leading_zero_problem && kind == TokenKind::Int) return leading_zeros(start);
    emit_significant(kind, start, pos_);
  }

  void leading_zeros(std::uint32_t start) {
    fail(ParseErrorKind::Lexical,
         "leading zeros in decimal integer literals are not permitted; use an 0o prefix for "
         "octal integers",
         start, pos_);
  }

  void bad_digit(std::uint32_t start, char radix) {
    // Points at the single offending digit: 0b102 gives {4, 5}, not the whole literal.
    char d = at(pos_);
    std::string message = std::string("invalid digit '") + d + "' in " +
                          (radix == 'o' ? "octal" : "binary") + " literal";
    fail(ParseErrorKind::Lexical, std::move(message), pos_, pos_ + 1);
    (void)start;
  }

  // ---- Strings ---------------------------------------------------------------

  std::string unterminated_fstring_message(const FStringContext& fs, std::uint32_t where) const {
    // The caller chooses the place whose line is reported: the end of the text, or the line break
    // that cut a single-quoted string short.
    std::string kind = fs.tstring ? "t-string" : "f-string";
    return (fs.triple ? "unterminated triple-quoted " + kind + " literal (detected at line "
                      : "unterminated " + kind + " literal (detected at line ") +
           std::to_string(line_of(where)) + ")";
  }

  // pos_ is at the opening quote; `start` is the offset of the prefix.
  void lex_string(std::uint32_t start, std::uint32_t prefix_len, bool raw, bool bytes, bool fstr,
                  bool tstr) {
    (void)prefix_len;
    (void)bytes;
    char q = src_[pos_];
    // Two quotes without a third are an empty string, which the scan below closes at once.
    bool triple = at(pos_ + 1) == q && at(pos_ + 2) == q;
    std::uint32_t qlen = triple ? 3 : 1;
    if (fstr || tstr) {
      // An f-string adds no bracket itself, but nesting one in another needs a field of the outer
      // one. Refusing at the bracket limit therefore bounds fstrings_ as well.
      if (brackets_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
        fail(ParseErrorKind::TooDeep, "too many nested parentheses", start, pos_ + qlen);
        return;
      }
      // Only the opening is lexed here. The recorded depth equals the present bracket count, so
      // the next step of advance() goes to the literal text.
      fstrings_.push_back({start, static_cast<std::uint32_t>(brackets_.size()), q, triple, raw, tstr});
      pos_ += qlen;
      emit_significant(tstr ? TokenKind::TStringStart : TokenKind::FStringStart, start, pos_);
      return;
    }
    std::uint32_t i = pos_ + qlen;
    while (true) {
      while (i < n_ && !has(src_[i], kStringStop)) ++i;
      if (i >= n_) {
        std::string message = triple ? "unterminated triple-quoted string literal (detected at line "
                                     : "unterminated string literal (detected at line ";
        message += std::to_string(line_of(n_)) + ")";
        fail(ParseErrorKind::Lexical, std::move(message), start, n_);
        return;
      }
      char ch = src_[i];
      if (ch == '\\') {
        i += 1;
        // Skips the escaped character, in raw strings too, where a backslash also keeps a quote
        // from closing. CR LF counts as one character here, or its LF would end a single-quoted
        // string as an unescaped line break.
        if (i < n_) i += (src_[i] == '\r' && at(i + 1) == '\n') ? 2 : 1;
        continue;
      }
      if (ch == q) {
        if (!triple) {
          ++i;
          break;
        }
        // Inside triple quotes one or two quotes are plain text. The scan moves on by one byte and
        // tests again.
        if (at(i + 1) == q && at(i + 2) == q) {
          i += 3;
          break;
        }
      } else if ((ch == '\n' || ch == '\r') && !triple) {
        std::string message =
            "unterminated string literal (detected at line " + std::to_string(line_of(i)) + ")";
        // The range stops before the line break, so the following lines are not blamed.
        fail(ParseErrorKind::Lexical, std::move(message), start, i);
        return;
      }
      // Reached by bytes that proved harmless: the other quote, a lone quote or a line break
      // within triple quotes.
      ++i;
    }
    pos_ = i;
    emit_significant(TokenKind::String, start, i);
  }

  // Skips a backslash escape inside f-string text; returns false when the
  // backslash stands before a brace (which then keeps its own meaning).
  void skip_fstring_escape(const FStringContext& fs) {
    // pos_ at the backslash.
    char next = at(pos_ + 1);
    // The braces of \N{DASH} belong to the escape and must not open a field. Raw strings have no
    // such escape, so there the brace opens one.
    if (!fs.raw && next == 'N' && at(pos_ + 2) == '{') {
      std::uint32_t i = pos_ + 3;
      while (i < n_ && src_[i] != '}' && src_[i] != fs.quote && src_[i] != '\n' && src_[i] != '\r') ++i;
      // Without a closing brace it stops at the quote, line break or end of text, and the caller's
      // loop deals with that.
      pos_ = at(i) == '}' ? i + 1 : i;
      return;
    }
    // Moves past the backslash alone, so the caller sees the brace and can open a field or take a
    // doubled brace.
    if (next == '{' || next == '}' || pos_ + 1 >= n_) {
      pos_ += 1;
      return;
    }
    // Skipping the next character keeps an escaped quote from ending the string.
    pos_ += (next == '\r' && at(pos_ + 2) == '\n') ? 3 : 2;
  }

  bool at_closing_quote(const FStringContext& fs, std::uint32_t i) const {
    if (src_[i] != fs.quote) return false;
    return !fs.triple || (at(i + 1) == fs.quote && at(i + 2) == fs.quote);
  }

  // The text of an f-string outside replacement fields (`Spec` false) or of
  // the format specification of a replacement field (`Spec` true), up to a
  // brace, the closing quote or what leaves the string unterminated. In
  // literal text a doubled brace stands for itself; in a spec a brace opens a
  // nested field or closes the field.
  template <bool Spec>
  void lex_fstring_text() {
    const FStringContext fs = fstrings_.back();
    TokenKind middle = fs.tstring ? TokenKind::TStringMiddle : TokenKind::FStringMiddle;
    std::uint32_t start = pos_;
    auto emit_text = [&] {
      // Adjacent fields have no text between them, and an empty middle token is not emitted.
      if (pos_ > start) emit(middle, start, pos_);
    };
    while (true) {
      if (pos_ >= n_) {
        emit_text();
        fail(ParseErrorKind::Lexical, unterminated_fstring_message(fs, n_), fs.start, n_);
        return;
      }
      char ch = src_[pos_];
      if (ch == fs.quote && at_closing_quote(fs, pos_)) {
        emit_text();
        // A quote met in a spec means that the field was never closed. In literal text it is the
        // regular end, and popping the context hands control back to whatever surrounds the
        // string.
        if constexpr (Spec) {
          fail(ParseErrorKind::Syntax, "f-string: expecting '}'", pos_, pos_ + 1);
        } else {
          std::uint32_t qlen = fs.triple ? 3 : 1;
          emit_significant(fs.tstring ? TokenKind::TStringEnd : TokenKind::FStringEnd, pos_, pos_ + qlen);
          pos_ += qlen;
          fstrings_.pop_back();
        }
        return;
      }
      if ((ch == '\n' || ch == '\r') && !fs.triple) {
        emit_text();
        fail(ParseErrorKind::Lexical, unterminated_fstring_message(fs, pos_), fs.start, pos_);
        return;
      }
      if (ch == '\\') {
        skip_fstring_escape(fs);
        continue;
      }
      if (ch == '{' || ch == '}') {
        // Only literal text has doubled braces. In a spec such as :>{w}} the two closing braces
        // end two different fields.
        if (!Spec && at(pos_ + 1) == ch) {
          pos_ += 2;
          continue;
        }
        emit_text();
        if (ch == '{') {
          // Counts the fields already in their specs. In f'{a:{b:{c}}}' the brace at offset 8
          // finds two, a and b, and is refused; the brace before b finds one and is accepted.
          if (Spec && nested_format_specs(fs) >= kMaxFormatSpecNesting) {
            fail(ParseErrorKind::TooDeep, "f-string: expressions nested too deeply", pos_, pos_ + 1);
            return;
          }
          open_bracket('{', TokenKind::Lbrace, true);
        } else if (Spec) {
          // Pops without close_bracket(): advance() calls the Spec variant only with a field on
          // top, so this brace is sure to match.
          brackets_.pop_back();
          emit_significant(TokenKind::Rbrace, pos_, pos_ + 1);
          ++pos_;
        } else {
          fail(ParseErrorKind::Syntax, "f-string: single '}' is not allowed", pos_, pos_ + 1);
        }
        // Every brace handled here changes the mode or ends the pass, so advance() has to choose
        // again.
        return;
      }
      ++pos_;
    }
  }

  // The replacement fields of `fs` open in their format specs.
  int nested_format_specs(const FStringContext& fs) {
    int nested = 0;
    // Starts at the string's own depth, so the fields of enclosing f-strings do not count against
    // it.
    for (std::size_t i = fs.bracket_depth; i < brackets_.size(); ++i) {
      if (brackets_[i].field && brackets_[i].in_spec) ++nested;
    }
    return nested;
  }

  std::string_view src_;
  std::uint32_t n_;
  Mode mode_;
  UnicodeVersion unicode_;
  std::vector<Token>& out_;
  TokenizeOutcome outcome_;
  // The next byte to lex. Each emitted token with text ends at or before it once the step is over.
  std::uint32_t pos_ = 0;
  bool started_ = false;
  bool finished_ = false;
  // Set by reaching the end of the text, whereas finished_ also covers errors and makes advance()
  // return false.
  bool done_ = false;
  bool line_has_content_ = false;
  // True from the start, so the first line of a module has its indentation measured as well.
  bool at_line_start_ = true;
  // Bounded by kMaxNestingDepth (every f-string inside another one sits in a
  // bracket of it), so fixed arrays spare the allocations.
  FixedStack<Bracket, kMaxNestingDepth + 1> brackets_;
  FixedStack<FStringContext, kMaxNestingDepth + 2> fstrings_;
  // Columns of the open blocks, strictly increasing from 0.
  FixedStack<std::uint32_t, kMaxNestingDepth + 1> indents_;
};

}  // namespace

// Appends to tokens without clearing it. The ranges are offsets into source, so the text must be
// kept to read the tokens.
TokenizeOutcome tokenize(std::string_view source, Mode mode, std::vector<Token>& tokens,
                         UnicodeVersion unicode) {
  Lexer lexer(source, mode, tokens, unicode);
  return lexer.run();
}

// Gives the lexer, which is local to this source file, a name that the class can hold behind a
// pointer.
class TokenStream::Impl : public Lexer {
 public:
  using Lexer::Lexer;
};

// Lexes nothing yet. Both source and tokens are used by later calls and must outlive the stream.
TokenStream::TokenStream(std::string_view source, Mode mode, std::vector<Token>& tokens,
                         UnicodeVersion unicode)
    : impl_(std::make_unique<Impl>(source, mode, tokens, unicode)) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TokenStream::~TokenStream() = default;

bool TokenStream::advance() { return impl_->advance(); }

// A reference into the stream, valid while that lives. An open bracket shows up in it only once
// EndOfFile has been emitted.
const TokenizeOutcome& TokenStream::outcome() const { return impl_->outcome(); }

}  // namespace zelvo::python
