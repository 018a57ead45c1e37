/*
 * Turns JavaScript source text into tokens, one for each call of next(), which leaves its result
 * in tok. Tables built at compile time classify the first byte of a token, and next() hands it to
 * the scanner for that kind; the scanner fills tok and moves pos_ past the token. Values are
 * slices of the source where the text can be used as written, and are built in buf_ where escapes
 * or line ends change it. "/" and "}" are first read as punctuators, and a caller whose grammar
 * expects a regular expression or more template text there calls the matching rescan method while
 * that token is still current. The first failure is final: fail() records it, moves to the end of
 * the source and leaves an Eof token.
 */
#include "js_syntax/lexer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/unicode.h"
#include "common/utf8.h"
#include "js_syntax/number.h"
#include "js_syntax/regexp.h"

namespace zelvo::js {
namespace {

struct KeywordEntry {
  std::string_view text;
  Kw kw;
};

constexpr KeywordEntry kKeywords[] = {
    {"await", Kw::Await}, {"break", Kw::Break}, {"case", Kw::Case}, {"catch", Kw::Catch},
    {"class", Kw::Class}, {"const", Kw::Const}, {"continue", Kw::Continue},
    {"debugger", Kw::Debugger}, {"default", Kw::Default}, {"delete", Kw::Delete},
    {"do", Kw::Do}, {"else", Kw::Else}, {"enum", Kw::Enum}, {"export", Kw::Export},
    {"extends", Kw::Extends}, {"false", Kw::False}, {"finally", Kw::Finally},
    {"for", Kw::For}, {"function", Kw::Function}, {"if", Kw::If}, {"import", Kw::Import},
    {"in", Kw::In}, {"instanceof", Kw::Instanceof}, {"new", Kw::New}, {"null", Kw::Null},
    {"return", Kw::Return}, {"super", Kw::Super}, {"switch", Kw::Switch}, {"this", Kw::This},
    {"throw", Kw::Throw}, {"true", Kw::True}, {"try", Kw::Try}, {"typeof", Kw::Typeof},
    {"var", Kw::Var}, {"void", Kw::Void}, {"while", Kw::While}, {"with", Kw::With},
    {"yield", Kw::Yield}, {"let", Kw::Let}, {"static", Kw::Static},
    {"implements", Kw::Implements}, {"interface", Kw::Interface}, {"package", Kw::Package},
    {"private", Kw::Private}, {"protected", Kw::Protected}, {"public", Kw::Public},
    {"as", Kw::As}, {"async", Kw::Async}, {"from", Kw::From}, {"get", Kw::Get},
    {"of", Kw::Of}, {"set", Kw::Set}, {"target", Kw::Target}, {"meta", Kw::Meta},
    {"arguments", Kw::Arguments}, {"eval", Kw::Eval},
};

// Keywords by a hash of their length and first, second and last letters,
// which no two of them share: a name is compared with one candidate at most.
constexpr std::size_t keyword_slot(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(s[i])); };
  // Reads s[1], so the text must have at least two bytes; keyword_of() checks that first. For "in"
  // the sum is 105 + 11 * 110 + 38 * 110 + 2 = 5497, and 5497 & 255 gives slot 121.
  return (at(0) + 11 * at(s.size() - 1) + 38 * at(1) + s.size()) & 255;
}

struct KeywordTable {
  KeywordEntry slots[256];
};

// Runs at compile time. Slots that no keyword claims stay value-initialized, with an empty text
// and the zero Kw, which has to be Kw::None for the collision test to work. A new keyword that
// lands in a taken slot stops the build, and the factors in keyword_slot() then have to be chosen
// anew.
constexpr KeywordTable make_keyword_table() {
  KeywordTable t{};
  for (const KeywordEntry& e : kKeywords) {
    KeywordEntry& slot = t.slots[keyword_slot(e.text)];
    // Two keywords in one slot: not a constant expression, so no build.
    if (slot.kw != Kw::None) throw "keyword hash collision";
    slot = e;
  }
  return t;
}

constexpr KeywordTable kKeywordTable = make_keyword_table();

// Per length of 2 to 10, the first letters of the keywords of that length
// (bit 0 for "a"): most names that are no keyword fail this test alone.
constexpr auto kKeywordInitials = [] {
  std::array<std::uint32_t, 11> t{};
  // Length 2 has "do", "if", "in", "as" and "of", so its mask has bits 3, 8, 0 and 14 set, and a
  // two-letter name that starts with "x" is turned away at once. A keyword longer than 10 letters
  // needs a larger array here and a higher limit in keyword_of().
  for (const KeywordEntry& e : kKeywords) t[e.text.size()] |= 1u << (e.text[0] - 'a');
  return t;
}();

// Returns the keyword for contextual words such as "get" and "of" too, which are still usable as
// names; is_strict_reserved() draws that line. The tests run from cheapest to dearest: length and
// first letter, the mask of initials, the length of the candidate, then its letters.
Kw keyword_of(std::string_view s) {
  // These limits also keep the next steps in range: the length indexes an array of 11, the shift
  // stays within 0 to 25, and keyword_slot() finds its second letter.
  if (s.size() < 2 || s.size() > 10 || s[0] < 'a' || s[0] > 'z') return Kw::None;
  if (!(kKeywordInitials[s.size()] >> (s[0] - 'a') & 1)) return Kw::None;
  const KeywordEntry& e = kKeywordTable.slots[keyword_slot(s)];
  // An empty slot has a text of length 0 and is rejected here, and equal lengths keep e.text[i] in
  // bounds in the loop below.
  if (e.text.size() != s.size()) return Kw::None;
  // Short enough that a loop beats a call of memcmp; a name that is no
  // keyword mostly differs in its first letters.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (e.text[i] != s[i]) return Kw::None;
  }
  return e.kw;
}

// Identifier characters of ASCII: 1 start, 2 part only.
constexpr unsigned char kIdent[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
};

// Identifier parts of ASCII over all bytes: 0 for every other byte, so that
// a run of them is scanned with one test per byte.
constexpr auto kAsciiIdentPart = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up and the backslash stay false, so a scan with this table stops just where a
  // name may go on with a character that needs decoding.
  for (int c = 0; c < 128; ++c) t[c] = kIdent[c] != 0;
  return t;
}();

// The punctuators that are one byte long whatever follows them.
constexpr auto kSingleToken = [] {
  // Entries not set below are the zero Tok, which kStart compares with Tok::Eof to tell whether a
  // byte is a single-byte punctuator. Tok::Eof therefore has to remain the zero enumerator.
  std::array<Tok, 256> t{};
  t['('] = Tok::LParen;
  t[')'] = Tok::RParen;
  t['['] = Tok::LBracket;
  t[']'] = Tok::RBracket;
  t['{'] = Tok::LBrace;
  t['}'] = Tok::RBrace;
  t[';'] = Tok::Semi;
  t[','] = Tok::Comma;
  t[':'] = Tok::Colon;
  t['~'] = Tok::Tilde;
  t['@'] = Tok::At;
  return t;
}();

// What the first byte of a token starts. `Single` bytes are whole
// punctuators on their own (kSingleToken tells which).
enum class Start : std::uint8_t { Other, Single, Name, Digit, Dot, Quote, Backtick, Hash, NonAscii };

// Later assignments override earlier ones, so the order matters where sets overlap. Bytes that no
// step claims stay Start::Other, the zero value, and reach scan_punctuator(), which either knows
// them or reports them.
constexpr auto kStart = [] {
  std::array<Start, 256> t{};
  for (int c = 0; c < 128; ++c) {
    if (kIdent[c] == 1) t[c] = Start::Name;
  }
  for (int c = '0'; c <= '9'; ++c) t[c] = Start::Digit;
  for (int c = 0; c < 256; ++c) {
    if (kSingleToken[c] != Tok::Eof) t[c] = Start::Single;
  }
  t['.'] = Start::Dot;
  t['"'] = t['\''] = Start::Quote;
  t['`'] = Start::Backtick;
  t['#'] = Start::Hash;
  t['\\'] = Start::NonAscii;  // a name that starts with an escape
  for (int c = 0x80; c < 0x100; ++c) t[c] = Start::NonAscii;
  return t;
}();

// Bytes that may start white space, a line terminator or a comment other
// than a plain space.
constexpr auto kMayStartTrivia = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' ', '/'}) t[c] = true;
  // A non-ASCII byte may begin a no-break space, U+2028 or the like, but also a name.
  // skip_trivia() decodes it and leaves pos_ unmoved if it turns out not to be trivia.
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}();

bool id_start(char32_t c) {
  if (c < 128) return kIdent[c] == 1;
  return unicode::is_id_start(c);
}

bool id_part(char32_t c) {
  if (c < 128) return kIdent[c] != 0;
  // U+200C and U+200D are the zero-width non-joiner and joiner, which the language accepts inside
  // a name but not as its first character, so id_start() has no such exception.
  return c == 0x200C || c == 0x200D || unicode::is_id_continue(c);
}

bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool is_space(char32_t c) {
  // U+FEFF has to be listed by hand: its general category is Cf, so the Zs lookup below would miss
  // it.
  if (c == '\t' || c == '\v' || c == '\f' || c == ' ' || c == 0xA0 || c == 0xFEFF) return true;
  if (c < 0x80) return false;
  return unicode::general_category(c) == unicode::GeneralCategory::Zs;
}

// Gives 0 to 15 for a hex digit of either case and -1 for other characters, so callers test the
// sign before they use the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_strict_reserved(Kw kw) {
  // Depends on the order in which Kw is declared: an enumerator placed up to Public counts as
  // reserved, one placed after it does not. New contextual keywords belong after Public.
  return kw != Kw::None && kw <= Kw::Public;
}

// Reads no token yet; the caller has to call next() for the first one. Tokens may hold slices of
// the source, so the text must outlive them.
Lexer::Lexer(std::string_view source, Arena& arena, bool hashbang) : src_(source), arena_(arena) {
  // A hashbang line at the very start is a comment.
  if (hashbang && src_.size() >= 2 && src_[0] == '#' && src_[1] == '!') {
    while (pos_ < src_.size()) {
      std::size_t i = pos_;
      char32_t c = utf8::decode(src_, i);
      // Stops in front of the line terminator rather than behind it, so that the first next()
      // still sees it and sets newline_before.
      if (is_line_terminator(c)) break;
      pos_ = static_cast<std::uint32_t>(i);
    }
  }
}

// Keeps the first error only, since later ones may merely follow from it. Resetting tok to Eof at
// the end of the source lets a caller that loops until Eof stop without a check after each token.
// The scanners return straight after calling this, as further writes to tok would undo the reset.
void Lexer::fail(std::string message, std::uint32_t start, std::uint32_t end) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(message);
    error_range_ = {start, end};
  }
  tok = Token{};
  tok.type = Tok::Eof;
  tok.start = tok.end = static_cast<std::uint32_t>(src_.size());
  pos_ = static_cast<std::uint32_t>(src_.size());
}

// Skips white space and comments; returns whether a line terminator was among them.
// Out of line: next() calls it only when a token follows more than plain spaces.
[[gnu::noinline]] bool Lexer::skip_trivia() {
  bool newline = false;
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (c == ' ' || c == '\t') {
      ++pos_;
    } else if (c == '\n' || c == '\r') {
      newline = true;
      // CRLF needs no case of its own: the two bytes are taken in two rounds and both just set the
      // same flag.
      ++pos_;
    } else if (c == '/' && pos_ + 1 < n && src_[pos_ + 1] == '/') {
      pos_ += 2;
      // The comment ends at the first line terminator: LF, CR, U+2028 or U+2029.
      const char* base = src_.data();
      const char* lf = static_cast<const char*>(std::memchr(base + pos_, '\n', n - pos_));
      std::uint32_t end = lf ? static_cast<std::uint32_t>(lf - base) : n;
      // Searches only up to the LF found above, so a CR counts only if it comes first, and a
      // source without CRs is not scanned to its end for each comment.
      if (const void* cr = std::memchr(base + pos_, '\r', end - pos_))
        end = static_cast<std::uint32_t>(static_cast<const char*>(cr) - base);
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. Masking the last byte with 0xFE maps
      // A9 to A8, so one comparison covers both. Other characters that begin with E2, such as many
      // dashes and quotes, are passed over.
      for (const char* e = base + pos_;
           (e = static_cast<const char*>(std::memchr(e, '\xE2', base + end - e))) != nullptr; ++e) {
        std::uint32_t at = static_cast<std::uint32_t>(e - base);
        if (at + 2 < n && static_cast<unsigned char>(src_[at + 1]) == 0x80 &&
            (static_cast<unsigned char>(src_[at + 2]) & 0xFE) == 0xA8) {
          end = at;
          break;
        }
      }
      // The terminator itself is left in place, and the next round of the outer loop consumes it
      // and sets newline.
      pos_ = end;
    } else if (c == '/' && pos_ + 1 < n && src_[pos_ + 1] == '*') {
      std::uint32_t start = pos_;
      std::size_t close = src_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) {
        fail("Unterminated comment", start, n);
        return false;
      }
      std::string_view body = src_.substr(pos_ + 2, close - pos_ - 2);
      // A line terminator inside a block comment counts as one between the tokens. The body is
      // searched only while none has been seen, because one is enough for the result.
      if (!newline) {
        if (std::memchr(body.data(), '\n', body.size()) || std::memchr(body.data(), '\r', body.size())) {
          newline = true;
        } else {
          for (std::size_t i = body.find('\xE2'); i != std::string_view::npos; i = body.find('\xE2', i + 1)) {
            if (i + 2 < body.size() && static_cast<unsigned char>(body[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(body[i + 2]) & 0xFE) == 0xA8) {
              newline = true;
              break;
            }
          }
        }
      }
      pos_ = static_cast<std::uint32_t>(close + 2);
    } else if (c < 0x80) {
      if (c == '\v' || c == '\f') {
        ++pos_;
        continue;
      }
      // A "/" that opens no comment ends up here as well and is left for next() to read as an
      // operator.
      break;
    } else {
      std::size_t i = pos_;
      char32_t u = utf8::decode(src_, i);
      if (u == 0x2028 || u == 0x2029) {
        newline = true;
      } else if (!is_space(u)) {
        break;
      }
      pos_ = static_cast<std::uint32_t>(i);
    }
  }
  return newline;
}

// Moves tok to the next token. pos_ must be at the end of the current one on entry, which the
// scanners and the rescan methods ensure. After a failure it does nothing, so tok stays at Eof
// however often it is called.
void Lexer::next() {
  if (failed_) return;
  // A template piece's range is its text; the delimiter after it ("`" or "${") is part of it too.
  prev_end_ = tok.type == Tok::Template ? tok.end + (tok.template_tail ? 1 : 2) : tok.end;
  // Most tokens follow a plain space or none: the rest of the trivia only
  // when something else comes first.
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* const text = src_.data();
  std::uint32_t at = pos_;
  while (at < n && text[at] == ' ') ++at;
  pos_ = at;
  bool newline = false;
  if (at < n && kMayStartTrivia[static_cast<unsigned char>(text[at])]) {
    newline = skip_trivia();
    // skip_trivia() fails on an unclosed block comment, and fail() has then already set tok to
    // Eof, which the resets below must not touch.
    if (failed_) return;
  }
  // These resets are what lets the scanners set just the fields that differ. tok.value and
  // tok.number are not cleared, so they are meaningful only for token types whose scanner sets
  // them; after a punctuator they still hold what an earlier token left.
  tok.newline_before = newline;
  tok.kw = Kw::None;
  tok.escaped = false;
  tok.template_tail = false;
  tok.template_bad_escape = false;
  tok.raw = {};
  const std::uint32_t start = pos_;
  tok.start = start;
  if (start >= n) {
    tok.type = Tok::Eof;
    tok.end = start;
    return;
  }
  const unsigned char c = static_cast<unsigned char>(text[start]);
  switch (kStart[c]) {
    case Start::Single:
      pos_ = start + 1;
      tok.type = kSingleToken[c];
      tok.end = start + 1;
      return;
    case Start::Name: {
      // Names of ASCII characters in one run; escapes and other characters
      // go the long way.
      std::uint32_t end = start + 1;
      while (end < n && kAsciiIdentPart[static_cast<unsigned char>(text[end])]) ++end;
      pos_ = end;
      // One lookup covers both slow cases, since kStart also maps the backslash to NonAscii. pos_
      // already stands behind the ASCII run, and scan_name() picks up from there while start still
      // marks the beginning of the name.
      if (end < n && kStart[static_cast<unsigned char>(text[end])] == Start::NonAscii) return scan_name(start, false);
      tok.type = Tok::Name;
      tok.end = end;
      tok.value = std::string_view(text + start, end - start);
      tok.kw = keyword_of(tok.value);
      return;
    }
    case Start::Digit:
      return scan_number(start);
    case Start::Dot:
      if (start + 1 < n) {
        const char d = text[start + 1];
        if (d >= '0' && d <= '9') return scan_number(start);
        // Two dots may begin "...", which scan_punctuator() settles; if the third dot is absent it
        // yields a single Dot and the second is read by the following call.
        if (d == '.') return scan_punctuator(start);
      }
      pos_ = start + 1;
      tok.type = Tok::Dot;
      tok.end = start + 1;
      return;
    case Start::Quote:
      return scan_string(static_cast<char>(c));
    case Start::Backtick:
      ++pos_;
      return scan_template(start);
    case Start::NonAscii:
      return scan_name(start, false);
    case Start::Hash: {
      ++pos_;
      if (pos_ < n) {
        const Start d = kStart[static_cast<unsigned char>(text[pos_])];
        // A "#" counts only with a name straight after it. pos_ is then just past the "#", where
        // scan_name() expects it for a private name.
        if (d == Start::Name || d == Start::NonAscii) return scan_name(start, true);
      }
      return fail("Unexpected character '#'", start, pos_);
    }
    case Start::Other:
      return scan_punctuator(start);
  }
}

// Reads exactly `digits` hex digits, so "\x414" takes 41 and leaves the last 4 as text. On failure
// pos_ stays at the character that did not fit and value holds a partial result.
bool Lexer::read_hex(int digits, std::uint32_t& value) {
  value = 0;
  for (int k = 0; k < digits; ++k) {
    if (pos_ >= src_.size()) return false;
    int h = hex_value(src_[pos_]);
    if (h < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(h);
    ++pos_;
  }
  return true;
}

// "{" hex digits "}" with pos_ at the brace; the value must not exceed 0x10FFFF.
bool Lexer::read_code_point_braces(std::uint32_t& value) {
  ++pos_;
  value = 0;
  std::uint32_t digits = 0;
  while (pos_ < src_.size() && src_[pos_] != '}') {
    int h = hex_value(src_[pos_]);
    if (h < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(h);
    // Checking after each digit also keeps the arithmetic within 32 bits: the largest value that
    // can be multiplied again is 0x10FFFF, which gives at most 0x10FFFFF. Leading zeros are free,
    // so "{000041}" is 0x41.
    if (value > 0x10FFFF) return false;
    ++pos_;
    ++digits;
  }
  // Reached at the "}" or at the end of the source. An empty pair of braces is refused, as it
  // names no code point.
  if (pos_ >= src_.size() || digits == 0) return false;
  ++pos_;
  return true;
}

bool Lexer::read_identifier_escape(char32_t& c) {
  // pos_ is at the backslash.
  ++pos_;
  if (pos_ >= src_.size() || src_[pos_] != 'u') return false;
  ++pos_;
  std::uint32_t v = 0;
  if (pos_ < src_.size() && src_[pos_] == '{') {
    if (!read_code_point_braces(v)) return false;
  } else if (!read_hex(4, v)) {
    return false;
  }
  c = v;
  return true;
}

void Lexer::scan_name(std::uint32_t start, bool is_private) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  // Fast path: ASCII letters, digits, "$" and "_".
  {
    const char* const text = src_.data();
    std::uint32_t at = pos_;
    while (at < n && kAsciiIdentPart[static_cast<unsigned char>(text[at])]) ++at;
    pos_ = at;
  }
  std::uint32_t name_start = start + (is_private ? 1 : 0);
  bool escaped = false;
  bool slow = pos_ < n && (src_[pos_] == '\\' || static_cast<unsigned char>(src_[pos_]) >= 0x80);
  if (slow) {
    // buf_ takes over the ASCII part read so far, so that an empty buf_ in the loop means that the
    // next character is the first of the name and has to pass the stricter id_start().
    buf_.assign(src_.substr(name_start, pos_ - name_start));
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(src_[pos_]);
      bool first = buf_.empty();
      if (c < 128 && c != '\\') {
        if (!kIdent[c] || (first && kIdent[c] != 1)) break;
        buf_ += static_cast<char>(c);
        ++pos_;
        continue;
      }
      std::uint32_t at = pos_;
      char32_t u;
      if (c == '\\') {
        // The decoded character must be valid at its place just as if it had been written
        // directly, so an escape cannot bring a space or an operator into a name.
        if (!read_identifier_escape(u) || !(first ? id_start(u) : id_part(u)))
          return fail("Invalid Unicode escape in identifier", at, pos_);
        escaped = true;
      } else {
        std::size_t i = pos_;
        u = utf8::decode(src_, i);
        // A U+FFFD that took a single byte marks malformed input. The same character written
        // properly in the source takes three bytes in UTF-8 and passes this test.
        if (u == 0xFFFD && i == static_cast<std::size_t>(pos_) + 1)
          return fail("Invalid UTF-8 in source", at, at + 1);
        if (!(first ? id_start(u) : id_part(u))) {
          if (first) return fail("Unexpected character", at, static_cast<std::uint32_t>(i));
          break;
        }
        pos_ = static_cast<std::uint32_t>(i);
      }
      utf8::append(buf_, u);
    }
    if (buf_.empty()) return fail("Unexpected character", start, pos_ + 1);
    // Without escapes buf_ holds the same bytes as the source, so the slice will do. With them the
    // text exists only in buf_, which later scans overwrite, hence keep().
    tok.value = escaped ? keep(buf_) : src_.substr(name_start, pos_ - name_start);
  } else {
    tok.value = src_.substr(name_start, pos_ - name_start);
  }
  tok.end = pos_;
  tok.escaped = escaped;
  if (is_private) {
    tok.type = Tok::PrivateName;
  } else {
    tok.type = Tok::Name;
    tok.kw = keyword_of(tok.value);
  }
}

void Lexer::set_number(std::uint32_t start, std::uint32_t end) {
  tok.value = src_.substr(start, end - start);
}

void Lexer::scan_number(std::uint32_t start) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  auto digit_ok = [](char c, int base) {
    if (base == 16) return hex_value(c) >= 0;
    return c >= '0' && c < '0' + (base < 10 ? base : 10);
  };
  // Digits of `base` with single separators between digits; returns false on a bad separator.
  auto digits = [&](int base) -> bool {
    bool any = false;
    bool prev_sep = false;
    while (pos_ < n) {
      char c = src_[pos_];
      if (c == '_') {
        if (!any || prev_sep) return false;
        prev_sep = true;
        ++pos_;
        continue;
      }
      if (!digit_ok(c, base)) break;
      any = true;
      prev_sep = false;
      ++pos_;
    }
    return !prev_sep;
  };
  bool is_bigint = false;
  bool legacy = false;
  int base = 10;
  char c0 = src_[pos_];
  // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so "0X", "0O" and
  // "0B" are matched along with "0x", "0o" and "0b".
  if (c0 == '0' && pos_ + 1 < n && (src_[pos_ + 1] | 0x20) != '.' &&
      ((src_[pos_ + 1] | 0x20) == 'x' || (src_[pos_ + 1] | 0x20) == 'o' ||
       (src_[pos_ + 1] | 0x20) == 'b')) {
    char p = static_cast<char>(src_[pos_ + 1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
    pos_ += 2;
    std::uint32_t ds = pos_;
    if (!digits(base) || pos_ == ds) return fail("Invalid number", start, pos_);
    if (pos_ < n && src_[pos_] == 'n') {
      is_bigint = true;
      ++pos_;
    }
  } else if (c0 == '0' && pos_ + 1 < n && src_[pos_ + 1] >= '0' && src_[pos_ + 1] <= '9') {
    legacy = true;
  } else {
    // A number that starts with "." has no integer part to read; next() sends it here only if a
    // digit follows the dot.
    if (c0 != '.') {
      if (c0 == '0' && pos_ + 1 < n && src_[pos_ + 1] == '_')
        return fail("Numeric separator after a leading zero", start, pos_ + 2);
      if (!digits(10)) return fail("Invalid numeric separator", start, pos_);
    }
    // A BigInt suffix is taken only straight after the integer part. In "1.5n" or "1e5n" the "n"
    // is left over, and the check for a following identifier rejects it.
    if (pos_ < n && src_[pos_] == 'n') {
      is_bigint = true;
      ++pos_;
    } else {
      if (pos_ < n && src_[pos_] == '.') {
        ++pos_;
        if (pos_ < n && src_[pos_] == '_') return fail("Invalid numeric separator", start, pos_ + 1);
        if (!digits(10)) return fail("Invalid numeric separator", start, pos_);
      }
      if (pos_ < n && (src_[pos_] | 0x20) == 'e') {
        ++pos_;
        if (pos_ < n && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
        std::uint32_t ds = pos_;
        if (pos_ < n && src_[pos_] == '_') return fail("Invalid numeric separator", start, pos_ + 1);
        if (!digits(10) || pos_ == ds) return fail("Invalid number", start, pos_);
      }
    }
  }
  if (legacy) return fail("Octal literals are not allowed in strict mode", start, pos_ + 1);
  // The source character right after a number must not start an identifier or a digit.
  if (pos_ < n) {
    unsigned char d = static_cast<unsigned char>(src_[pos_]);
    // Digits count as well, since kIdent is nonzero for them. In "0b12" the binary run ends before
    // the 2, which is reported here instead of starting a second number. "3in" fails in the same
    // way.
    bool bad = (d < 128 && kIdent[d]) || d == '\\';
    if (!bad && d >= 0x80) {
      std::size_t i = pos_;
      bad = id_start(utf8::decode(src_, i));
    }
    if (bad) return fail("Identifier directly after number", start, pos_ + 1);
  }
  tok.end = pos_;
  std::string_view text = src_.substr(start, pos_ - start);
  tok.value = text;
  if (is_bigint) {
    tok.type = Tok::BigInt;
    // raw holds the converted digits, while value keeps the literal as written, with its prefix,
    // separators and "n". The conversion result goes into the arena because raw is only a view.
    tok.raw = arena_.copy(bigint_decimal(text));
  } else {
    tok.type = Tok::Number;
    // Plain decimal integers of up to 15 digits are exact in a double.
    bool plain = text.size() <= 15;
    double v = 0;
    for (std::size_t i = 0; plain && i < text.size(); ++i) {
      char c = text[i];
      if (c < '0' || c > '9') plain = false;
      else v = v * 10 + (c - '0');
    }
    tok.number = plain ? v : number_value(text);
  }
}

// An escape sequence after "\" (pos_ just past the backslash).
bool Lexer::read_escape(std::string& out, bool in_template, std::string& why) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  if (pos_ >= n) {
    why = "Unterminated string constant";
    return false;
  }
  unsigned char c = static_cast<unsigned char>(src_[pos_]);
  ++pos_;
  switch (c) {
    case 'n': out += '\n'; return true;
    case 't': out += '\t'; return true;
    case 'r': out += '\r'; return true;
    case 'b': out += '\b'; return true;
    case 'v': out += '\v'; return true;
    case 'f': out += '\f'; return true;
    case '\r':
      // A backslash before a line end is a line continuation and adds nothing to out. CRLF has to
      // be taken as one line end, or the LF left behind would end a string with an error.
      if (pos_ < n && src_[pos_] == '\n') ++pos_;
      return true;
    case '\n':
      return true;
    case 'x': {
      std::uint32_t v;
      if (!read_hex(2, v)) {
        why = "Bad character escape sequence";
        return false;
      }
      utf8::append(out, v);
      return true;
    }
    case 'u': {
      std::uint32_t v;
      if (pos_ < n && src_[pos_] == '{') {
        if (!read_code_point_braces(v)) {
          why = "Bad character escape sequence";
          return false;
        }
      } else if (!read_hex(4, v)) {
        why = "Bad character escape sequence";
        return false;
      }
      // A high surrogate escape followed by a low one is one code point.
      if (v >= 0xD800 && v <= 0xDBFF && pos_ + 6 <= n && src_[pos_] == '\\' && src_[pos_ + 1] == 'u') {
        std::uint32_t save = pos_;
        pos_ += 2;
        std::uint32_t lo;
        if (read_hex(4, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
          v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        } else {
          // read_hex() may have moved pos_ into the second escape. Going back leaves that escape
          // to be read on its own, and the high surrogate is appended alone.
          pos_ = save;
        }
      }
      utf8::append(out, v);
      return true;
    }
    default:
      break;
  }
  if (c >= '0' && c <= '9') {
    // "\0" is NUL only if no digit follows. "\01", and "\1" to "\9", go on to the error below.
    if (c == '0' && !(pos_ < n && src_[pos_] >= '0' && src_[pos_] <= '9')) {
      out += '\0';
      return true;
    }
    why = in_template ? "Octal literal in template string" : "Octal literal in strict mode";
    return false;
  }
  if (c >= 0x80) {
    // Steps back to the lead byte, as the decoder needs the whole character and not just what
    // follows its first byte.
    --pos_;
    std::size_t i = pos_;
    char32_t u = utf8::decode(src_, i);
    pos_ = static_cast<std::uint32_t>(i);
    if (u == 0x2028 || u == 0x2029) return true;  // line continuation
    utf8::append(out, u);
    return true;
  }
  // Other ASCII characters stand for themselves, which covers quotes, the backslash, "`" and "$".
  out += static_cast<char>(c);
  return true;
}

// Reads a string whose opening quote is at pos_. Unescaped text is not copied byte by byte: chunk
// marks where the current run began, and a run goes into buf_ only when an escape interrupts it.
// For "a\tb" buf_ gets "a", then a tab, then at the closing quote the last run "b".
void Lexer::scan_string(char quote) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  std::uint32_t start = pos_;
  ++pos_;
  std::uint32_t chunk = pos_;
  bool has_escape = false;
  buf_.clear();
  for (;;) {
    if (pos_ >= n) return fail("Unterminated string constant", start, n);
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (c == static_cast<unsigned char>(quote)) break;
    if (c == '\\') {
      buf_.append(src_.substr(chunk, pos_ - chunk));
      has_escape = true;
      std::uint32_t at = pos_;
      ++pos_;
      std::string why;
      if (!read_escape(buf_, false, why)) return fail(why, at, pos_);
      chunk = pos_;
      continue;
    }
    if (c == '\n' || c == '\r') return fail("Unterminated string constant", start, pos_);
    // U+2028 and U+2029 are allowed inside a string, unlike LF and CR, so decoding here serves
    // only to check the UTF-8 and step over the character.
    if (c >= 0x80) {
      char32_t u = 0;
      if (!decode_at_pos(u)) return;
      continue;
    }
    ++pos_;
  }
  if (has_escape) {
    buf_.append(src_.substr(chunk, pos_ - chunk));
    tok.value = keep(buf_);
  } else {
    tok.value = src_.substr(chunk, pos_ - chunk);
  }
  ++pos_;
  tok.type = Tok::String;
  tok.end = pos_;
}

// Scans a template piece whose text starts at pos_, up to "`" or "${".
void Lexer::scan_template(std::uint32_t start) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  std::uint32_t text_start = pos_;
  std::uint32_t chunk = pos_;
  buf_.clear();
  bool bad = false;
  bool has_escape = false;
  bool has_cr = false;
  for (;;) {
    if (pos_ >= n) return fail("Unterminated template", start, n);
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (c == '`') {
      tok.template_tail = true;
      break;
    }
    // A "$" without "{" after it is ordinary text.
    if (c == '$' && pos_ + 1 < n && src_[pos_ + 1] == '{') break;
    if (c == '\\') {
      buf_.append(src_.substr(chunk, pos_ - chunk));
      has_escape = true;
      ++pos_;
      std::string why;
      if (!read_escape(buf_, true, why)) {
        // A bad escape does not stop the scan. The token is still produced with its raw text, and
        // the flag tells the caller that there is no usable value.
        bad = true;
        // Skip the escape's own character so that "\`" does not end the template.
        if (pos_ < n && src_[pos_ - 1] == '\\') ++pos_;
      }
      chunk = pos_;
      continue;
    }
    if (c == '\r') {
      // CR and CRLF are read as LF in both the cooked and the raw text.
      buf_.append(src_.substr(chunk, pos_ - chunk));
      buf_ += '\n';
      has_cr = true;
      ++pos_;
      if (pos_ < n && src_[pos_] == '\n') ++pos_;
      chunk = pos_;
      continue;
    }
    if (c >= 0x80) {
      char32_t u = 0;
      if (!decode_at_pos(u)) return;
      continue;
    }
    ++pos_;
  }
  std::string_view raw = src_.substr(text_start, pos_ - text_start);
  if (has_cr) {
    std::string r;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r') {
        r += '\n';
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      } else {
        r += raw[i];
      }
    }
    tok.raw = keep(r);
  } else {
    tok.raw = raw;
  }
  if (has_escape || has_cr) {
    buf_.append(src_.substr(chunk, pos_ - chunk));
    // A bad piece gets an empty value, the same as that of an empty piece, so template_bad_escape
    // has to be checked to tell them apart.
    tok.value = bad ? std::string_view() : keep(buf_);
  } else {
    tok.value = raw;
  }
  tok.template_bad_escape = bad;
  tok.type = Tok::Template;
  // The token's range is that of the text; the delimiters are skipped.
  tok.start = text_start;
  tok.end = pos_;
  // For "`a${x}`" the first piece has start 1 and end 2, and pos_ moves to 4, the "x".
  pos_ += tok.template_tail ? 1 : 2;
}

// To be called when "}" closes a substitution, before another next(). The "}" token is turned into
// the template piece that follows it, and its newline_before stays.
void Lexer::rescan_template_continuation() {
  // tok is the "}" at pos_ - 1.
  pos_ = tok.end;
  scan_template(tok.start);
}

// To be called when tok is a "/" or "/=" that stands where an expression begins. Scanning restarts
// one byte after tok.start, so the "=" of "/=" becomes part of the pattern. The pattern is first
// delimited, then its flags are read, and only then is its syntax checked, as that depends on the
// flags.
void Lexer::rescan_regex() {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  std::uint32_t start = tok.start;
  pos_ = start + 1;
  bool in_class = false;
  for (;;) {
    if (pos_ >= n) return fail("Unterminated regular expression", start, n);
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (c == '\n' || c == '\r') return fail("Unterminated regular expression", start, pos_);
    if (c >= 0x80) {
      const std::uint32_t at = pos_;
      char32_t u = 0;
      if (!decode_at_pos(u)) return;
      if (u == 0x2028 || u == 0x2029) return fail("Unterminated regular expression", start, at);
      continue;
    }
    // The character after a backslash is skipped, so "\/" does not end the pattern and "\[" does
    // not open a class. Line terminators are still refused there.
    if (c == '\\') {
      ++pos_;
      if (pos_ < n) {
        unsigned char d = static_cast<unsigned char>(src_[pos_]);
        if (d == '\n' || d == '\r') return fail("Unterminated regular expression", start, pos_);
        if (d >= 0x80) {
          std::size_t i = pos_;
          char32_t u = utf8::decode(src_, i);
          if (u == 0x2028 || u == 0x2029) return fail("Unterminated regular expression", start, pos_);
          pos_ = static_cast<std::uint32_t>(i);
          continue;
        }
        ++pos_;
      }
      continue;
    }
    // Inside a class "/" is an ordinary character: "/[/]/" has the pattern "[/]". A "[" within a
    // class changes nothing, as this is a flag and not a depth.
    if (c == '[') in_class = true;
    else if (c == ']') in_class = false;
    else if (c == '/' && !in_class) break;
    ++pos_;
  }
  std::string_view pattern = src_.substr(start + 1, pos_ - start - 1);
  ++pos_;
  std::uint32_t flags_start = pos_;
  unsigned seen = 0;
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (c == '\\' || c >= 0x80) {
      std::size_t i = pos_;
      char32_t u = c == '\\' ? U'\\' : utf8::decode(src_, i);
      // Characters that could continue a name are treated as wrong flags, not as the start of a
      // new token. Others, such as a no-break space, simply end the flags.
      if (u == '\\' || id_part(u)) return fail("Invalid regular expression flag", pos_, pos_ + 1);
      break;
    }
    if (!(c < 128 && kIdent[c])) break;
    static constexpr std::string_view kFlags = "dgimsuyv";
    // The position in kFlags is the bit in seen: "u" is bit 5 and "v" is bit 7, which the tests
    // below rely on. Reordering the string means changing those numbers. A bit already set means a
    // repeated flag.
    std::size_t f = kFlags.find(static_cast<char>(c));
    if (f == std::string_view::npos || (seen & (1u << f)))
      return fail("Invalid regular expression flag", pos_, pos_ + 1);
    seen |= 1u << f;
    ++pos_;
  }
  // "u" and "v" exclude each other. Either one turns on the second argument of the pattern check,
  // and "v" alone the third.
  if ((seen & (1u << 5)) && (seen & (1u << 7)))
    return fail("Invalid regular expression flag", flags_start, pos_);
  std::string why = check_regexp_pattern(pattern, (seen & ((1u << 5) | (1u << 7))) != 0, (seen & (1u << 7)) != 0);
  if (!why.empty()) return fail("Invalid regular expression: " + why, start, pos_);
  tok.type = Tok::RegExp;
  tok.value = pattern;
  tok.raw = src_.substr(flags_start, pos_ - flags_start);
  tok.end = pos_;
}

// Steps over one character. On malformed UTF-8 it has already called fail(), so the caller must
// return at once without touching tok.
bool Lexer::decode_at_pos(char32_t& u) {
  std::size_t i = pos_;
  u = utf8::decode(src_, i);
  if (u == 0xFFFD && i == static_cast<std::size_t>(pos_) + 1) {
    fail("Invalid UTF-8 in source", pos_, pos_ + 1);
    return false;
  }
  pos_ = static_cast<std::uint32_t>(i);
  return true;
}

namespace {

// The operators that start with one character c: `c` and `c=`, and where the
// family has them `cc` and `cc=` (Tok::Eof where it has not).
struct OperatorFamily {
  Tok single, assign, doubled = Tok::Eof, doubled_assign = Tok::Eof;
};

// The longest operator of `family` at the text that starts with c, then c1, c2.
std::pair<Tok, int> longest_operator(char c, char c1, char c2, OperatorFamily family) {
  if (c1 == c && family.doubled != Tok::Eof) {
    if (c2 == '=' && family.doubled_assign != Tok::Eof) return {family.doubled_assign, 3};
    return {family.doubled, 2};
  }
  if (c1 == '=') return {family.assign, 2};
  return {family.single, 1};
}

// The operator families by their first character.
constexpr auto kFamilies = [] {
  // Bytes without a family keep the zero Tok in `single`, which scan_punctuator() compares with
  // Tok::Eof. "<" is here but ">" is not, because ">>>" and ">>>=" do not fit the four forms of a
  // family.
  std::array<OperatorFamily, 256> t{};
  t['<'] = {Tok::Lt, Tok::LtEq, Tok::Shl, Tok::ShlAssign};
  t['+'] = {Tok::Plus, Tok::PlusAssign, Tok::PlusPlus};
  t['-'] = {Tok::Minus, Tok::MinusAssign, Tok::MinusMinus};
  t['*'] = {Tok::Star, Tok::StarAssign, Tok::StarStar, Tok::StarStarAssign};
  t['/'] = {Tok::Slash, Tok::SlashAssign};
  t['%'] = {Tok::Percent, Tok::PercentAssign};
  t['&'] = {Tok::Amp, Tok::AmpAssign, Tok::AmpAmp, Tok::AmpAmpAssign};
  t['|'] = {Tok::Pipe, Tok::PipeAssign, Tok::PipePipe, Tok::PipePipeAssign};
  t['^'] = {Tok::Caret, Tok::CaretAssign};
  return t;
}();

}  // namespace

void Lexer::scan_punctuator(std::uint32_t start) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* const text = src_.data();
  // The characters after the first, '\0' past the end.
  const auto at = [&](std::uint32_t k) -> char { return start + k < n ? text[start + k] : '\0'; };
  const char c = text[start];
  const char c1 = at(1);
  Tok t = Tok::Eof;
  int len = 1;
  if (const OperatorFamily& family = kFamilies[static_cast<unsigned char>(c)]; family.single != Tok::Eof) {
    // Has to come before the search for the longest operator, which would read "<!--" as Lt and
    // leave the rest to later tokens.
    if (c == '<' && c1 == '!' && at(2) == '-' && at(3) == '-') {
      return fail("HTML comments are not allowed in modules", start, start + 4);
    }
    std::tie(t, len) = longest_operator(c, c1, at(2), family);
  } else {
    // The single-byte punctuators (kSingleToken) never come here: next()
    // reads them in place.
    switch (c) {
      case '.':
        if (c1 == '.' && at(2) == '.') {
          t = Tok::Ellipsis;
          len = 3;
        } else {
          t = Tok::Dot;
        }
        break;
      case '?':
        if (c1 == '?') {
          if (at(2) == '=') { t = Tok::QuestionQuestionAssign; len = 3; }
          else { t = Tok::QuestionQuestion; len = 2; }
        } else if (c1 == '.' && !(at(2) >= '0' && at(2) <= '9')) {
          t = Tok::QuestionDot;
          len = 2;
        } else {
          t = Tok::Question;
        }
        break;
      case '>':
        if (c1 == '>') {
          // The longest form wins, so ">>>=" is one token of four bytes, not a shift followed by
          // "=".
          if (at(2) == '>') {
            if (at(3) == '=') { t = Tok::UShrAssign; len = 4; }
            else { t = Tok::UShr; len = 3; }
          } else if (at(2) == '=') { t = Tok::ShrAssign; len = 3; }
          else { t = Tok::Shr; len = 2; }
        } else if (c1 == '=') { t = Tok::GtEq; len = 2; }
        else { t = Tok::Gt; }
        break;
      case '=':
        if (c1 == '=') {
          if (at(2) == '=') { t = Tok::EqEqEq; len = 3; }
          else { t = Tok::EqEq; len = 2; }
        } else if (c1 == '>') { t = Tok::Arrow; len = 2; }
        else { t = Tok::Assign; }
        break;
      case '!':
        if (c1 == '=') {
          if (at(2) == '=') { t = Tok::NotEqEq; len = 3; }
          else { t = Tok::NotEq; len = 2; }
        } else { t = Tok::Bang; }
        break;
      default:
        return fail("Unexpected character", start, start + 1);
    }
  }
  pos_ = start + static_cast<std::uint32_t>(len);
  tok.type = t;
  tok.end = pos_;
}

}  // namespace zelvo::js
