/*
 * Answers questions about code points and normalises text through ICU, with several functions
 * settling ASCII here so that common input skips the library. The functions keep no state of their
 * own between calls. Normalisation goes from UTF-8 to ICU's UTF-16 strings and back, and a failure
 * at any step becomes an empty optional, which nfkc turns into the original text. Trimming joins
 * the white space test to the UTF-8 decoder and walks inward from both ends.
 */
#include "common/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/ascii.h"
#include "common/utf8.h"

namespace zelvo::unicode {

std::optional<std::string> try_nfkc(std::string_view text) {
  if (ascii::is_all_ascii(text)) return std::string(text);
  // ICU takes the length as an int32_t, so a longer text would not survive the cast below.
  // Validity is checked first because fromUTF8 puts U+FFFD in place of ill-formed bytes and
  // reports no error, which would pass altered text off as normalised.
  if (text.size() > static_cast<std::size_t>(INT32_MAX) || !utf8::is_valid(text)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || norm == nullptr) return std::nullopt;
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // A UnicodeString that could not get memory becomes bogus without setting a status, hence the
  // separate check.
  if (src.isBogus()) return std::nullopt;
  icu::UnicodeString out = norm->normalize(src, status);
  if (U_FAILURE(status) || out.isBogus()) return std::nullopt;
  std::string result;
  out.toUTF8String(result);
  return result;
}

std::string nfkc(std::string_view text) {
  auto normalized = try_nfkc(text);
  return normalized ? std::move(*normalized) : std::string(text);
}

bool assigned_by(char32_t c, int major, int minor) {
  if (c < 0x80) return true;
  // ICU gives unassigned code points the age 0.0, which would pass the comparison below for every
  // real version, so they must be ruled out first.
  if (u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED) return false;
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  // Asked about 5.2, an age of 5.1 passes on the minor number, while 6.0 fails on the major.
  return age[0] < major || (age[0] == major && age[1] <= minor);
}

bool is_xid_start(char32_t c) {
  if (c < 0x80) return ascii::is_letter(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
}

bool is_xid_continue(char32_t c) {
  if (c < 0x80)
    return ascii::is_letter(static_cast<char>(c)) || (c >= '0' && c <= '9') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
}

bool is_id_start(char32_t c) {
  if (c < 0x80) return ascii::is_letter(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

bool is_id_continue(char32_t c) {
  if (c < 0x80)
    return ascii::is_letter(static_cast<char>(c)) || (c >= '0' && c <= '9') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

bool is_white_space(char32_t c) {
  // The range runs from tab to carriage return, with line feed, vertical tab and form feed
  // between.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    // decode advances i, not start, so a character that is not white space stays in the result. An
    // ill-formed byte decodes as U+FFFD and ends the trimming too.
    if (!is_white_space(utf8::decode(text, i))) break;
    start = i;
  }
  std::size_t end = text.size();
  // Stopping at start keeps the length below from wrapping: for a text of white space only, start
  // is already at the end and the result is empty.
  while (end > start) {
    std::size_t i = end;
    if (!is_white_space(utf8::decode_before(text, i))) break;
    end = i;
  }
  return text.substr(start, end - start);
}

bool is_grapheme_extend(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

GeneralCategory general_category(char32_t c) {
  switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    // U_UNASSIGNED has no case of its own and lands here.
    default: return GeneralCategory::Cn;
  }
}

std::optional<char32_t> char_from_name(std::string_view name) {
  // ICU wants a terminated string, which a view does not promise.
  std::string z(name);
  for (UCharNameChoice choice : {U_EXTENDED_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
    // The status starts afresh for each choice, since ICU calls return at once when handed a
    // failed one, and a miss among the names would then hide the aliases.
    UErrorCode status = U_ZERO_ERROR;
    UChar32 c = u_charFromName(choice, z.c_str(), &status);
    if (U_SUCCESS(status) && c >= 0) return static_cast<char32_t>(c);
  }
  return std::nullopt;
}

}  // namespace zelvo::unicode
