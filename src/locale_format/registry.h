// The format registry: named format profiles of nine kinds, read from and
// written to JSON through field tables, validated, and identified by its
// formats revision (the SHA-256 of its compact JSON text).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/quoted.h"
#include "common/result.h"
#include "json/record.h"
#include "locale_format/i18n_error.h"

namespace zelvo::i18n {

// The enumerators of each enum stand in the same order as its names in the tables at the end of
// this header. Insert or reorder in both places together, or values get the wrong JSON text.
enum class NumberNotation : std::uint8_t { Decimal, DecimalOrScientific };
enum class PercentAffix : std::uint8_t { Required, Omit };
// Position matters: YearMonthDay is at index 8, and so is "year_month_day" in the name table.
enum class DateFields : std::uint8_t {
  Year, Month, Day, Weekday, YearMonth, MonthDay, DayWeekday, MonthDayWeekday, YearMonthDay, YearMonthDayWeekday,
};
// Short is 0 here and in TimeLength, but 1 in ListLength and UnitWidth, so these enums cannot be
// converted into each other by number.
enum class DateLength : std::uint8_t { Short, Medium, Long };
enum class TimeLength : std::uint8_t { Short, Medium, Long };
enum class TimeZoneNameStyle : std::uint8_t { None, Short, Long };
enum class TemporalInputMode : std::uint8_t { StrictText, Segments };
enum class RelativeTimeUnit : std::uint8_t { Day };
enum class ListKind : std::uint8_t { And, Or };
enum class ListLength : std::uint8_t { Wide, Short, Narrow };
enum class UnitWidth : std::uint8_t { Long, Short, Narrow };

// Decides whether parse_number_with_profile accepts an exponent marker; by default it does not.
struct NumberInputProfile {
  NumberNotation notation = NumberNotation::Decimal;
  friend bool operator==(const NumberInputProfile&, const NumberInputProfile&) = default;
};
struct NumberProfile {
  NumberInputProfile input;
  friend bool operator==(const NumberProfile&, const NumberProfile&) = default;
};
// The default affix applies to profiles built in code; in JSON the member is marked as required.
struct PercentInputProfile {
  PercentAffix affix = PercentAffix::Required;
  friend bool operator==(const PercentInputProfile&, const PercentInputProfile&) = default;
};
struct PercentProfile {
  PercentInputProfile input;
  friend bool operator==(const PercentProfile&, const PercentProfile&) = default;
};
// A profile without settings: for a currency profile, the name is all there is.
struct EmptyProfile {
  friend bool operator==(const EmptyProfile&, const EmptyProfile&) = default;
};
// The year start is optional and its range is not enforced here; validate_format_registry refuses
// values outside 1 through 9900.
struct DateInputProfile {
  TemporalInputMode mode = TemporalInputMode::StrictText;
  std::optional<std::int32_t> two_digit_year_start;
  friend bool operator==(const DateInputProfile&, const DateInputProfile&) = default;
};
// An absent input differs from one with default values: the two compare unequal, and the year
// check skips a profile without input.
struct DateProfile {
  DateFields fields = DateFields::YearMonthDay;
  DateLength length = DateLength::Short;
  std::optional<DateInputProfile> input;
  friend bool operator==(const DateProfile&, const DateProfile&) = default;
};
struct TimeInputProfile {
  TemporalInputMode mode = TemporalInputMode::StrictText;
  friend bool operator==(const TimeInputProfile&, const TimeInputProfile&) = default;
};
struct TimeProfile {
  TimeLength length = TimeLength::Short;
  std::optional<TimeInputProfile> input;
  friend bool operator==(const TimeProfile&, const TimeProfile&) = default;
};
// Kept separate from DateInputProfile, but check_year_starts reads both through the same member
// name, so a rename must cover both.
struct DateTimeInputProfile {
  TemporalInputMode mode = TemporalInputMode::StrictText;
  std::optional<std::int32_t> two_digit_year_start;
  friend bool operator==(const DateTimeInputProfile&, const DateTimeInputProfile&) = default;
};
// Has no choice of fields, unlike DateProfile; the time zone name style is a setting of its own,
// off by default.
struct DateTimeProfile {
  DateLength length = DateLength::Short;
  TimeZoneNameStyle time_zone_name = TimeZoneNameStyle::None;
  std::optional<DateTimeInputProfile> input;
  friend bool operator==(const DateTimeProfile&, const DateTimeProfile&) = default;
};
struct RelativeTimeProfile {
  RelativeTimeUnit unit = RelativeTimeUnit::Day;
  friend bool operator==(const RelativeTimeProfile&, const RelativeTimeProfile&) = default;
};
struct ListProfile {
  ListKind kind = ListKind::And;
  ListLength length = ListLength::Wide;
  friend bool operator==(const ListProfile&, const ListProfile&) = default;
};
struct UnitProfile {
  UnitWidth width = UnitWidth::Long;
  friend bool operator==(const UnitProfile&, const UnitProfile&) = default;
};

// Profile maps are ordered by the bytes of the names.
template <class P>
using ProfileMap = std::map<std::string, P, std::less<>>;

// Each kind has its own map, so a number and a percent profile may share a name. The order of
// members is also the order in the JSON text, and so it affects the formats revision.
struct FormatRegistrySpec {
  ProfileMap<NumberProfile> number;
  ProfileMap<PercentProfile> percent;
  ProfileMap<EmptyProfile> currency;
  ProfileMap<DateProfile> date;
  ProfileMap<TimeProfile> time;
  ProfileMap<DateTimeProfile> datetime;
  ProfileMap<RelativeTimeProfile> relative_time;
  ProfileMap<ListProfile> list;
  ProfileMap<UnitProfile> unit;
  friend bool operator==(const FormatRegistrySpec&, const FormatRegistrySpec&) = default;
};

// A plain pair with no link between its parts: changing the registry afterwards leaves the
// revision stale, so run validate_format_registry again instead.
struct ValidatedRegistry {
  FormatRegistrySpec registry;
  std::string formats_revision;  // 64 lowercase hexadecimal digits
};

// Reads a registry from the value ahead of the reader (object or array form).
Status read_format_registry(json::Reader& r, FormatRegistrySpec& out);
// Reads a whole JSON text as a registry.
Result<FormatRegistrySpec> read_format_registry_json(std::string_view text);

// Appends the compact JSON text: every member written, in declaration order.
void write_format_registry_json(const FormatRegistrySpec& registry, std::string& out);
// Equal registries give equal text, because the maps are sorted by name; the formats revision
// depends on that.
std::string serialize_format_registry(const FormatRegistrySpec& registry);

// Checks the profile names of every map (I18N_FORMAT_PROFILE_NAME) and the
// two-digit-year starts of date and date-time inputs (I18N_FORMAT_PROFILE),
// then computes the formats revision.
Result<ValidatedRegistry> validate_format_registry(FormatRegistrySpec registry);
// This check and the next one cover a single map, for callers that hold only list or unit
// profiles. They check names alone and compute no revision.
Status check_list_profile_names(const ProfileMap<ListProfile>& list);
Status check_unit_profile_names(const ProfileMap<UnitProfile>& unit);

// The profile of `name` in `profiles`, or I18N_FORMAT_PROFILE_UNKNOWN
// "unknown {kind} format profile {name}".
template <class P>
Result<const P*> lookup_profile(std::string_view kind, const ProfileMap<P>& profiles, std::string_view name) {
  // The map's transparent comparator lets find take the string_view without building a string. The
  // returned pointer stays valid when other profiles are added, since std::map does not move its
  // nodes, but not once this entry or the map is gone.
  auto it = profiles.find(name);
  if (it != profiles.end()) return &it->second;
  std::string m = "unknown ";
  m += kind;
  m += " format profile ";
  append_quoted(m, name);
  return fail(i18n_error("I18N_FORMAT_PROFILE_UNKNOWN", std::move(m)));
}

// The profile of `name`, or I18N_FORMAT_PROFILE_UNKNOWN "unknown number format
// profile {}" ("percent" for the percent map).
Result<const NumberProfile*> lookup_number_profile(const ProfileMap<NumberProfile>& profiles, std::string_view name);
Result<const PercentProfile*> lookup_percent_profile(const ProfileMap<PercentProfile>& profiles,
                                                     std::string_view name);

}  // namespace zelvo::i18n

namespace zelvo::json {

// Specializes the JSON layer's Enum for a type in i18n. The names are matched to enumerators by
// position only, and nothing here checks that their number agrees.
#define ZELVO_ENUM_NAMES(Type, ...)                               \
  template <>                                                    \
  struct Enum<i18n::Type> {                                      \
    static constexpr std::string_view names[] = {__VA_ARGS__};   \
  }
// These spellings are the stored format: changing one makes existing registry texts unreadable and
// alters the revision of each registry that uses it.
ZELVO_ENUM_NAMES(NumberNotation, "decimal", "decimal_or_scientific");
ZELVO_ENUM_NAMES(PercentAffix, "required", "omit");
ZELVO_ENUM_NAMES(DateFields, "year", "month", "day", "weekday", "year_month", "month_day", "day_weekday",
                 "month_day_weekday", "year_month_day", "year_month_day_weekday");
ZELVO_ENUM_NAMES(DateLength, "short", "medium", "long");
ZELVO_ENUM_NAMES(TimeLength, "short", "medium", "long");
ZELVO_ENUM_NAMES(TimeZoneNameStyle, "none", "short", "long");
ZELVO_ENUM_NAMES(TemporalInputMode, "strict_text", "segments");
ZELVO_ENUM_NAMES(RelativeTimeUnit, "day");
ZELVO_ENUM_NAMES(ListKind, "and", "or");
ZELVO_ENUM_NAMES(ListLength, "wide", "short", "narrow");
ZELVO_ENUM_NAMES(UnitWidth, "long", "short", "narrow");
#undef ZELVO_ENUM_NAMES

// Builds the field table of one record and its strict spec, with the type's own name as the record
// name. The fields must be declared before the spec, whose initializer refers to them.
#define ZELVO_RECORD(Type, ...)                                                              \
  template <>                                                                                \
  struct Record<i18n::Type> {                                                                \
    static constexpr Field<i18n::Type> fields[] = {__VA_ARGS__};                             \
    static constexpr RecordSpec<i18n::Type> spec{#Type, Strictness::Strict, fields};         \
  }
// The name in quotes is the JSON key and is separate from the member pointer, so renaming the C++
// member leaves the stored format alone.
ZELVO_RECORD(NumberInputProfile, field<&i18n::NumberInputProfile::notation>("notation", Sort::Defaulted));
ZELVO_RECORD(NumberProfile, field<&i18n::NumberProfile::input>("input", Sort::Defaulted));
ZELVO_RECORD(PercentInputProfile, field<&i18n::PercentInputProfile::affix>("affix", Sort::Required));
// Both input and affix are marked required, so a percent profile spells out its affix, while a
// number profile may leave out its notation.
ZELVO_RECORD(PercentProfile, field<&i18n::PercentProfile::input>("input", Sort::Required));
// Input tables come before those of the profiles that contain them, as C++ wants an explicit
// specialization declared before its first use.
ZELVO_RECORD(DateInputProfile, field<&i18n::DateInputProfile::mode>("mode", Sort::Required),
             field<&i18n::DateInputProfile::two_digit_year_start>("two_digit_year_start", Sort::Defaulted));
// Only length is marked required. A date profile that gives just a length shows year, month and
// day and has no input.
ZELVO_RECORD(DateProfile, field<&i18n::DateProfile::fields>("fields", Sort::Defaulted),
             field<&i18n::DateProfile::length>("length", Sort::Required),
             field<&i18n::DateProfile::input>("input", Sort::Defaulted));
ZELVO_RECORD(TimeInputProfile, field<&i18n::TimeInputProfile::mode>("mode", Sort::Required));
ZELVO_RECORD(TimeProfile, field<&i18n::TimeProfile::length>("length", Sort::Required),
             field<&i18n::TimeProfile::input>("input", Sort::Defaulted));
ZELVO_RECORD(DateTimeInputProfile, field<&i18n::DateTimeInputProfile::mode>("mode", Sort::Required),
             field<&i18n::DateTimeInputProfile::two_digit_year_start>("two_digit_year_start", Sort::Defaulted));
// The style is marked required although the struct defaults it to None, so the JSON has to say
// "none" outright.
ZELVO_RECORD(DateTimeProfile, field<&i18n::DateTimeProfile::length>("length", Sort::Required),
             field<&i18n::DateTimeProfile::time_zone_name>("time_zone_name", Sort::Required),
             field<&i18n::DateTimeProfile::input>("input", Sort::Defaulted));
ZELVO_RECORD(RelativeTimeProfile, field<&i18n::RelativeTimeProfile::unit>("unit", Sort::Required));
ZELVO_RECORD(ListProfile, field<&i18n::ListProfile::kind>("kind", Sort::Required),
             field<&i18n::ListProfile::length>("length", Sort::Required));
ZELVO_RECORD(UnitProfile, field<&i18n::UnitProfile::width>("width", Sort::Required));
// Every kind is marked defaulted, so a registry text can list just the kinds it uses. A new kind
// needs a member, an entry here and a name check in validate_format_registry.
ZELVO_RECORD(FormatRegistrySpec, field<&i18n::FormatRegistrySpec::number>("number", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::percent>("percent", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::currency>("currency", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::date>("date", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::time>("time", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::datetime>("datetime", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::relative_time>("relative_time", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::list>("list", Sort::Defaulted),
             field<&i18n::FormatRegistrySpec::unit>("unit", Sort::Defaulted));
#undef ZELVO_RECORD

// Written out by hand because the macro would declare an array with no elements, which C++ does
// not allow; an empty span takes its place.
template <>
struct Record<i18n::EmptyProfile> {
  static constexpr std::span<const Field<i18n::EmptyProfile>> fields{};
  static constexpr RecordSpec<i18n::EmptyProfile> spec{"EmptyProfile", Strictness::Strict, fields};
};

}  // namespace zelvo::json
