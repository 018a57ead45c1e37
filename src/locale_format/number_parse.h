// Reading what a user typed into a number or percent field, written the way
// the locale writes numbers, into an exact decimal with a state and a reason.
//
// Input that cannot be read is a result, never an error: the result's state
// says whether the text is a complete value, still being typed, or wrong, and
// its reason code says why. Only misconfiguration (an unknown profile, a bad
// locale text, unusable locale data) is an error, raised before the input is
// looked at.
//
// Directional marks (U+200E, U+200F, U+061C) are removed from the input and
// from the locale's texts before they are compared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "locale_format/number_format.h"

namespace zelvo::i18n {

enum class InputParseState : std::uint8_t { Valid, Incomplete, Invalid, Ambiguous };
std::string_view state_text(InputParseState state);

// The two ends of the JSON record of an input parse,
// {"state":..,"value":..,"error":..}: the value is written between them (null
// unless the state is valid), and the error is the reason code or null.
void append_parse_result_head(std::string& out, InputParseState state);
void append_parse_result_tail(std::string& out, std::string_view error);

struct NumberParseResult {
  InputParseState state = InputParseState::Valid;
  std::optional<std::string> value;  // plain ASCII decimal, present exactly when valid
  std::string_view error;            // reason code, empty exactly when valid

  static NumberParseResult valid(std::string value) { return {InputParseState::Valid, std::move(value), {}}; }
  static NumberParseResult incomplete(std::string_view reason) { return {InputParseState::Incomplete, {}, reason}; }
  static NumberParseResult invalid(std::string_view reason) { return {InputParseState::Invalid, {}, reason}; }
};

NumberParseResult parse_localized_number(const NumberParserSymbols& symbols, std::string_view text);
NumberParseResult parse_localized_percent(NumberParseResult number, bool negative);

Result<PercentInputParser> build_percent_parser(const LocaleId& locale, std::string_view profile);

// {"state":..,"value":..,"error":..}
std::string write_number_parse_result(const NumberParseResult& result);

Result<std::string> parse_number_with_profile(const ProfileMap<NumberProfile>& profiles, std::string_view locale,
                                              std::string_view profile, std::string_view input,
                                              FormatCache* cache = nullptr);
Result<std::string> parse_percent_with_profile(const ProfileMap<PercentProfile>& profiles, std::string_view locale,
                                               std::string_view profile, std::string_view input,
                                               FormatCache* cache = nullptr);

// The browser parser artifact of a locale: every number and percent profile's
// symbols and patterns, the formats revision, and a revision of its own.
Result<std::string> build_browser_parser_artifact(const FormatRegistrySpec& registry,
                                                  std::string_view formats_revision, std::string_view locale,
                                                  FormatCache* cache = nullptr);

}  // namespace zelvo::i18n
