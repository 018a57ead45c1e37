/*
 * Turns text typed in a locale's number style into a plain ASCII decimal, or into a state with a
 * reason code, and writes that as a JSON record. The profile entry points look up the profile,
 * fetch the locale data, strip directional marks and hand the rest to one shared number reader;
 * scientific input splits off its exponent first, and percent input peels off its affix and then
 * shifts the value by two places. Lookup failures leave as errors before the input is examined,
 * while unreadable input is an ordinary result. The artifact builder writes the same symbols and
 * patterns as JSON for a browser and stamps them with a hash.
 */
#include "locale_format/number_parse.h"

#include "common/sha256.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "json/writer.h"
#include "locale_format/i18n_error.h"

namespace zelvo::i18n {
namespace {

using Unmarked = UnmarkedText;

// substr clamps its length, so a text shorter than the prefix compares unequal and needs no size
// check.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The part of `text` between `prefix` and `suffix` when it has both.
bool between(std::string_view text, std::string_view prefix, std::string_view suffix, std::string_view& inner) {
  // Keeps prefix and suffix from overlapping and the subtraction below from wrapping. A text made
  // of just the two affixes passes with an empty inner part, and two empty affixes match any text.
  if (text.size() < prefix.size() + suffix.size()) return false;
  if (!starts_with(text, prefix)) return false;
  if (text.substr(text.size() - suffix.size()) != suffix) return false;
  inner = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  return true;
}

// The first occurrence of a short separator at or after `from` (locale texts
// share their leading bytes with the digits of the same script, so a plain
// byte search would stop at nearly every character).
std::size_t find_sep(std::string_view s, std::string_view sep, std::size_t from = 0) {
  const std::size_t n = sep.size();
  // An empty separator is never found, so a locale without one needs no special case in the
  // callers; n - 1 below would also wrap.
  if (n == 0 || s.size() < n) return std::string_view::npos;
  const char last = sep[n - 1];
  // i walks over possible positions of the separator's last byte, so a match starts at i + 1 - n:
  // a two-byte separator ending at byte 3 starts at byte 2. A start at the end of the text skips
  // the loop.
  for (std::size_t i = from + n - 1; i < s.size(); ++i) {
    if (s[i] != last) continue;
    std::size_t k = 0;
    while (k + 1 < n && s[i + 1 - n + k] == sep[k]) ++k;
    if (k + 1 == n) return i + 1 - n;
  }
  return std::string_view::npos;
}

// Calls `each` with every piece of `s` split at a non-empty separator.
template <class F>
void split(std::string_view s, std::string_view sep, F&& each) {
  // The callback runs at least once. Empty pieces are passed on too: "1,,2" gives "1", "" and "2",
  // and "1," ends with an empty piece, which is how read_number notices an unfinished group.
  if (sep.empty()) {
    each(s);
    return;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = find_sep(s, sep, start);
    if (at == std::string_view::npos) {
      each(s.substr(start));
      return;
    }
    each(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Counts code points, not bytes, because group sizes are in characters: three Arabic-Indic digits
// take six bytes but count as 3.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += !utf8::is_continuation(static_cast<unsigned char>(c));
  return n;
}

// Appends the ASCII digits of `text`; false on a character that is no digit.
bool map_digits(const InputSymbols& symbols, std::string_view text, std::string& out) {
  // Takes digits of the locale's own set only. An empty text succeeds and appends nothing, so
  // callers rule that out first; after a failure the other two paths may have left some digits in
  // out, which callers then discard.
  if (symbols.ascii_digits) {
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
    out += text;
    return true;
  }
  // The digit's value is its distance from the zero digit: with zero at U+0660, U+0663 gives 3.
  if (symbols.contiguous_digits) {
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = utf8::decode(text, i);
      const char32_t value = c - symbols.digits[0];
      if (c < symbols.digits[0] || value > 9) return false;
      out += static_cast<char>('0' + value);
    }
    return true;
  }
  // Digits that do not follow each other in Unicode are searched for one by one; the index of the
  // match is the value.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::decode(text, i);
    int value = -1;
    for (int d = 0; d < 10; ++d) {
      if (symbols.digits[static_cast<std::size_t>(d)] == c) {
        value = d;
        break;
      }
    }
    if (value < 0) return false;
    out += static_cast<char>('0' + value);
  }
  return true;
}

// `text` has no directional marks.
NumberParseResult read_number(const InputSymbols& symbols, std::string_view text, bool allow_sign) {
  // The checks run from the outside in: ends, sign, decimal separator, groups, digits. Incomplete
  // is returned where more typing could still finish the number, invalid where it could not. The
  // empty case must come first, as the decoding below needs a character at each end.
  if (text.empty()) return NumberParseResult::incomplete("empty");
  {
    std::size_t i = 0;
    const char32_t first = utf8::decode(text, i);
    std::size_t j = text.size();
    const char32_t last = utf8::decode_before(text, j);
    // Refused even where the grouping separator is itself a space. Spaces inside the text are left
    // to the group split and the digit check.
    if (unicode::is_white_space(first) || unicode::is_white_space(last)) return NumberParseResult::invalid("whitespace");
  }
  bool negative = false;
  std::string_view body = text;
  // Without allow_sign a sign stays in the body and later fails as a digit, so "-5" is then
  // invalid.
  if (allow_sign) {
    bool signed_ = false;
    std::string_view inner;
    // At least one affix must be non-empty, or between would match every text and each number
    // would turn negative.
    if ((!symbols.minus_prefix.empty() || !symbols.minus_suffix.empty()) &&
        between(text, symbols.minus_prefix, symbols.minus_suffix, inner)) {
      negative = signed_ = true;
      body = inner;
    } else if ((!symbols.plus_prefix.empty() || !symbols.plus_suffix.empty()) &&
               between(text, symbols.plus_prefix, symbols.plus_suffix, inner)) {
      signed_ = true;
      body = inner;
    } else if (text[0] == '+' || text[0] == '-') {
      // ASCII signs work in every locale, but only after the locale's own sign patterns have
      // failed to match.
      negative = text[0] == '-';
      signed_ = true;
      body = text.substr(1);
    }
    if (signed_ && body.empty()) return NumberParseResult::incomplete("sign_without_digits");
  }
  const std::string_view decimal = symbols.decimal, grouping = symbols.grouping;
  std::string_view integer = body, fraction;
  bool has_fraction = false;
  if (!decimal.empty()) {
    const std::size_t at = find_sep(body, decimal);
    if (at != std::string_view::npos) {
      integer = body.substr(0, at);
      fraction = body.substr(at + decimal.size());
      has_fraction = true;
      // Only the part after the first separator is searched, so "1.2.3" is refused here with its
      // own reason.
      if (find_sep(fraction, decimal) != std::string_view::npos)
        return NumberParseResult::invalid("multiple_decimal_separators");
    }
  }
  // With "." as decimal separator, ".5" and "." stop here, and "5." stops at the next check; all
  // are incomplete.
  if (integer.empty()) return NumberParseResult::incomplete("missing_integer_digits");
  if (has_fraction && fraction.empty()) return NumberParseResult::incomplete("missing_fraction_digits");
  // Digit groups.
  std::size_t groups = 0;
  bool any_empty = false, last_empty = false;
  std::string_view first_group, last_group;
  bool wrong_secondary = false;
  // The middle groups are checked one call late, once a further piece shows that they are not the
  // last. For "12,34,567" with sizes 3 and 2, the third call checks "34"; "12" and "567" are
  // checked after the split.
  split(integer, grouping, [&](std::string_view g) {
    if (groups == 0) first_group = g;
    // A group between the first and the last: the previous last one.
    if (groups >= 2 && count_chars(last_group) != symbols.secondary_group) wrong_secondary = true;
    last_empty = g.empty();
    any_empty = any_empty || last_empty;
    last_group = g;
    ++groups;
  });
  // The trailing gap is tested before the general one: "1,234," may still be growing, while
  // "1,,234" and ",234" cannot be repaired by typing on.
  if (last_empty) return NumberParseResult::incomplete("unfinished_group");
  if (any_empty) return NumberParseResult::invalid("empty_group");
  // A single group skips all size rules, so "1234" is accepted without separators.
  if (groups >= 2) {
    if (symbols.primary_group == 0 || symbols.secondary_group == 0)
      return NumberParseResult::invalid("grouping_not_allowed");
    const std::size_t last_len = count_chars(last_group);
    // With a primary size of 3, "1,23" is still being typed but "1,2345" is too long. This comes
    // before the secondary check, so "1,2,34" is also reported as unfinished.
    if (last_len < symbols.primary_group) return NumberParseResult::incomplete("unfinished_group");
    if (last_len > symbols.primary_group) return NumberParseResult::invalid("wrong_primary_group");
    if (wrong_secondary) return NumberParseResult::invalid("wrong_secondary_group");
    // The leading group may be shorter than the secondary size but not longer: "1234,567" is
    // refused with size 3.
    if (count_chars(first_group) > symbols.secondary_group) return NumberParseResult::invalid("wrong_leading_group");
  }
  std::string value;
  value.reserve(body.size() + 1);
  if (negative) value += '-';
  bool ok = true;
  // Mapping each group separately drops the separators, and the short circuit stops mapping after
  // the first bad group.
  split(integer, grouping, [&](std::string_view g) { ok = ok && map_digits(symbols, g, value); });
  if (!ok) return NumberParseResult::invalid("foreign_or_invalid_digit");
  // Leading zeros are kept in the value and count towards the range limit.
  const std::size_t int_digits = value.size() - (negative ? 1 : 0);
  std::size_t frac_digits = 0;
  if (has_fraction) {
    // Tested before mapping, so that "1.234,5" gets this reason and not the one for a foreign
    // digit.
    if (find_sep(fraction, grouping) != std::string_view::npos)
      return NumberParseResult::invalid("grouping_in_fraction");
    value += '.';
    if (!map_digits(symbols, fraction, value)) return NumberParseResult::invalid("foreign_or_invalid_digit");
    // Takes off the integer digits, the point and a possible sign: "-12.5" has 5 characters, so 5
    // - 2 - 2 leaves 1.
    frac_digits = value.size() - int_digits - (negative ? 2 : 1);
  }
  // The exact-decimal range: positions 32767 down to -32768.
  if (int_digits > 32768 || frac_digits > 32768) return NumberParseResult::invalid("number_out_of_range");
  return NumberParseResult::valid(std::move(value));
}

// The number of a scientific input: mantissa, marker, signed exponent.
NumberParseResult read_scientific(const InputSymbols& symbols, std::string_view input) {
  // A byte scan is enough, since no byte of a multi-byte UTF-8 character equals an ASCII letter.
  // Input without a marker is read as a plain number.
  std::size_t marker = std::string_view::npos;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == 'e' || input[i] == 'E') {
      if (marker != std::string_view::npos) return NumberParseResult::invalid("multiple_exponents");
      marker = i;
    }
  }
  if (marker == std::string_view::npos) return read_number(symbols, input, true);
  // A mantissa problem is returned before the exponent is looked at, so "1.e" reports missing
  // fraction digits.
  NumberParseResult mantissa = read_number(symbols, input.substr(0, marker), true);
  if (mantissa.state != InputParseState::Valid) return mantissa;
  std::string_view exp = input.substr(marker + 1);
  bool negative = false;
  // The exponent takes only ASCII signs, though its digits are the locale's.
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    negative = exp[0] == '-';
    exp.remove_prefix(1);
  }
  if (exp.empty()) return NumberParseResult::incomplete("missing_exponent_digits");
  std::string ascii;
  if (!map_digits(symbols, exp, ascii)) return NumberParseResult::invalid("foreign_or_invalid_exponent_digit");
  std::int32_t magnitude = 0;
  for (char c : ascii) {
    magnitude = magnitude * 10 + (c - '0');
    // Testing after each digit keeps the largest intermediate value at 327679, so the 32-bit sum
    // cannot overflow however long the exponent is.
    if (magnitude > 32767) return NumberParseResult::invalid("exponent_out_of_range");
  }
  // Dereferenced unchecked, so parse_decimal must accept every text that read_number calls valid.
  // For "1.5e3" the shift by 3 gives 1500.
  Decimal d = *parse_decimal(*mantissa.value);
  if (!d.shift(negative ? -magnitude : magnitude)) return NumberParseResult::invalid("number_out_of_range");
  return NumberParseResult::valid(d.text());
}

}  // namespace

std::string_view state_text(InputParseState state) {
  switch (state) {
    case InputParseState::Valid: return "valid";
    case InputParseState::Incomplete: return "incomplete";
    case InputParseState::Invalid: return "invalid";
    case InputParseState::Ambiguous: return "ambiguous";
  }
  // Reached only by a value outside the enum.
  return "invalid";
}

// Derives the input symbols on each call, while parse_number_with_profile takes them ready from
// the locale data. The result owns its text, so it may outlive the unmarked copy.
NumberParseResult parse_localized_number(const NumberParserSymbols& symbols, std::string_view text) {
  Unmarked unmarked(text);
  return read_number(input_symbols(symbols), unmarked.view(), true);
}

// Divides a number already read by 100. The flag makes the result negative but does not flip it:
// "-5" with negative set drops the typed sign, becomes "-5" again and ends as -0.05. Results that
// are not valid pass through unchanged.
NumberParseResult parse_localized_percent(NumberParseResult number, bool negative) {
  if (number.state != InputParseState::Valid) return number;
  std::string text;
  if (negative) text += '-';
  const std::string& typed = *number.value;
  text += negative && !typed.empty() && typed[0] == '-' ? std::string_view(typed).substr(1) : std::string_view(typed);
  auto d = parse_decimal(text);
  if (!d.ok()) return NumberParseResult::invalid("number_out_of_range");
  // Shifting lengthens the fraction, so a number that was in range when read can still fall out of
  // it here.
  if (!d->shift(-2)) return NumberParseResult::invalid("number_out_of_range");
  return NumberParseResult::valid(d->text());
}

// Copies the percent parser out of the locale data, without the cache that the profile entry
// points pass on.
Result<PercentInputParser> build_percent_parser(const LocaleId& locale, std::string_view profile) {
  ZELVO_TRY(auto data, locale_number_data(locale, profile, DataUse::NumberParser));
  return data->percent_parser;
}

void append_parse_result_head(std::string& out, InputParseState state) {
  out += "{\"state\":\"";
  out += state_text(state);
  out += "\",\"value\":";
}

void append_parse_result_tail(std::string& out, std::string_view error) {
  out += ",\"error\":";
  if (error.empty()) {
    out += "null}";
  } else {
    json::append_string(out, error);
    out += '}';
  }
}

// The value is written as a JSON string, not a JSON number, so no digits are lost in the consumer:
// {"state":"valid","value":"12.5","error":null}.
std::string write_number_parse_result(const NumberParseResult& result) {
  std::string out;
  append_parse_result_head(out, result.state);
  if (result.value) {
    json::append_string(out, *result.value);
  } else {
    out += "null";
  }
  append_parse_result_tail(out, result.error);
  return out;
}

Result<std::string> parse_number_with_profile(const ProfileMap<NumberProfile>& profiles, std::string_view locale,
                                              std::string_view profile, std::string_view input,
                                              FormatCache* cache) {
  ZELVO_TRY(const NumberProfile* p, lookup_number_profile(profiles, profile));
  ZELVO_TRY(auto data, locale_number_data(locale, profile, DataUse::NumberParser, cache));
  const InputSymbols& symbols = data->number_input;
  // Must stay alive while the symbols are matched, as the readers work on views into it.
  Unmarked text(input);
  // Under plain decimal notation the marker in "1e5" is just an invalid digit; under the other it
  // reads as 100000.
  NumberParseResult result = p->input.notation == NumberNotation::DecimalOrScientific
                                 ? read_scientific(symbols, text.view())
                                 : read_number(symbols, text.view(), true);
  return write_number_parse_result(result);
}

Result<std::string> parse_percent_with_profile(const ProfileMap<PercentProfile>& profiles, std::string_view locale,
                                               std::string_view profile, std::string_view input,
                                               FormatCache* cache) {
  ZELVO_TRY(const PercentProfile* p, lookup_percent_profile(profiles, profile));
  ZELVO_TRY(auto data, locale_number_data(locale, profile, DataUse::NumberParser, cache));
  const PercentInputParser& parser = data->percent_parser;
  const InputSymbols& symbols = data->percent_input;
  // Here "12" means 0.12, and a typed percent sign fails as an invalid digit. Directional marks
  // are stripped silently, unlike in the branch below.
  if (p->input.affix == PercentAffix::Omit) {
    Unmarked text(input);
    return write_number_parse_result(parse_localized_percent(read_number(symbols, text.view(), true), false));
  }
  // Runs on the raw input, since Unmarked takes out directional marks and they could no longer be
  // noticed afterwards.
  for (std::size_t i = 0; i < input.size();) {
    if (is_bidi_control(utf8::decode(input, i)))
      return write_number_parse_result(NumberParseResult::invalid("bidi_control"));
  }
  Unmarked text(input);
  // The first pattern that fits decides the outcome, even if the text inside it cannot be read;
  // later patterns are not tried.
  for (std::size_t i = 0; i < parser.patterns.size(); ++i) {
    const PercentAffixPattern& pattern = parser.patterns[i];
    std::string_view inner;
    if (!between(text.view(), pattern.prefix, pattern.suffix, inner)) continue;
    // A pattern that carries a sign takes digits alone: a second sign is refused.
    const bool carries_sign = i < 2;
    return write_number_parse_result(
        parse_localized_percent(read_number(symbols, inner, !carries_sign), pattern.negative));
  }
  // The two bytes are U+066A, the Arabic percent sign. A percent sign in the wrong place is
  // invalid, while a bare "12" only lacks its affix and stays incomplete.
  const bool has_percent = text.view().find('%') != std::string_view::npos ||
                           text.view().find("\xd9\xaa") != std::string_view::npos;
  return write_number_parse_result(has_percent ? NumberParseResult::invalid("wrong_percent_affix")
                                               : NumberParseResult::incomplete("missing_percent_affix"));
}

namespace {

// Keys are written in alphabetical order. These bytes feed the artifact's revision, so changing a
// key or the order changes every revision.
void write_number_entry(std::string& out, const NumberParserSymbols& s, NumberNotation notation) {
  out += "{\"decimal\":";
  json::append_string(out, s.decimal);
  out += ",\"digits\":[";
  for (std::size_t i = 0; i < 10; ++i) {
    if (i) out += ',';
    json::append_string(out, s.digits[i]);
  }
  out += "],\"grouping\":";
  json::append_string(out, s.grouping);
  out += ",\"minus_prefix\":";
  json::append_string(out, s.minus_prefix);
  out += ",\"minus_suffix\":";
  json::append_string(out, s.minus_suffix);
  out += ",\"notation\":";
  json::append_string(out, notation == NumberNotation::Decimal ? "decimal" : "decimal_or_scientific");
  out += ",\"plus_prefix\":";
  json::append_string(out, s.plus_prefix);
  out += ",\"plus_suffix\":";
  json::append_string(out, s.plus_suffix);
  out += ",\"primary_group\":";
  json::append_u64(out, s.primary_group);
  out += ",\"secondary_group\":";
  json::append_u64(out, s.secondary_group);
  out += '}';
}

}  // namespace

Result<std::string> build_browser_parser_artifact(const FormatRegistrySpec& registry,
                                                  std::string_view formats_revision, std::string_view locale,
                                                  FormatCache* cache) {
  // The locale text is checked before any profile is looked at.
  ZELVO_TRY_VOID(parse_format_locale(locale));
  std::string numbers = "{";
  // The map iterates in byte order of the names, so the same registry gives the same text and the
  // same hash.
  for (const auto& [name, profile] : registry.number) {
    ZELVO_TRY(auto data, locale_number_data(locale, name, DataUse::NumberParser, cache));
    const NumberParserSymbols& symbols = data->symbols;
    if (numbers.size() > 1) numbers += ',';
    json::append_string(numbers, name);
    numbers += ':';
    write_number_entry(numbers, symbols, profile.input.notation);
  }
  numbers += '}';
  std::string percents = "{";
  for (const auto& [name, profile] : registry.percent) {
    ZELVO_TRY(auto data, locale_number_data(locale, name, DataUse::NumberParser, cache));
    const PercentInputParser& parser = data->percent_parser;
    if (percents.size() > 1) percents += ',';
    json::append_string(percents, name);
    percents += ":{\"affix\":";
    json::append_string(percents, profile.input.affix == PercentAffix::Required ? "required" : "omit");
    percents += ",\"numbers\":";
    // Percent entries always state decimal notation, matching parse_percent_with_profile, which
    // never reads an exponent.
    write_number_entry(percents, parser.symbols, NumberNotation::Decimal);
    percents += ",\"patterns\":[";
    // Pattern order is part of the meaning, because the first two are the ones that carry a sign.
    for (std::size_t i = 0; i < 3; ++i) {
      const PercentAffixPattern& p = parser.patterns[i];
      if (i) percents += ',';
      percents += p.negative ? "{\"negative\":true,\"prefix\":" : "{\"negative\":false,\"prefix\":";
      json::append_string(percents, p.prefix);
      percents += ",\"suffix\":";
      json::append_string(percents, p.suffix);
      percents += '}';
    }
    percents += "]}";
  }
  percents += '}';
  // The revision cannot cover itself, so a separate array is hashed. The locale goes in as passed,
  // so two accepted spellings of one locale give different revisions.
  std::string revision_input = "[1,";
  json::append_string(revision_input, locale);
  revision_input += ',';
  json::append_string(revision_input, formats_revision);
  revision_input += ',' + numbers + ',' + percents + ']';
  std::string out = "{\"formats_revision\":";
  json::append_string(out, formats_revision);
  out += ",\"locale\":";
  json::append_string(out, locale);
  out += ",\"number\":" + numbers + ",\"percent\":" + percents + ",\"revision\":\"";
  out += sha256_hex(revision_input);
  out += "\",\"schema_version\":1}";
  return out;
}

}  // namespace zelvo::i18n
