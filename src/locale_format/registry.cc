/*
 * Reads, writes, validates and fingerprints the format registry, leaving the JSON work to the
 * field tables in the header. Validation checks profile names first, then two-digit-year starts,
 * and only then hashes the serialized registry into its revision. The first failure ends
 * validation with an error, so a ValidatedRegistry returned from here has passed every check.
 */
#include "locale_format/registry.h"

#include "common/quoted.h"
#include "common/sha256.h"
#include "locale_format/i18n_error.h"

namespace zelvo::i18n {

Status read_format_registry(json::Reader& r, FormatRegistrySpec& out) { return json::read_record(r, out); }

Result<FormatRegistrySpec> read_format_registry_json(std::string_view text) {
  return json::read_text<FormatRegistrySpec>(text);
}

void write_format_registry_json(const FormatRegistrySpec& registry, std::string& out) {
  json::write_record(out, registry);
}

std::string serialize_format_registry(const FormatRegistrySpec& registry) {
  std::string out;
  out.reserve(128);
  write_format_registry_json(registry, out);
  return out;
}

namespace {

// Works on bytes, so any non-ASCII character is refused: "short_date-2" passes, "a.b" and the
// empty name do not.
bool valid_profile_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reports only the first bad name, in the map's byte order.
template <class P>
Status check_names(std::string_view kind, const ProfileMap<P>& map) {
  for (const auto& [name, profile] : map) {
    if (!valid_profile_name(name)) {
      std::string m(kind);
      m += " format profile name ";
      append_quoted(m, name);
      m += " must use only ASCII letters, digits, '-' and '_'";
      return fail(i18n_error("I18N_FORMAT_PROFILE_NAME", std::move(m)));
    }
  }
  return {};
}

// Fits profile types whose optional input has a two_digit_year_start, here date and date-time. A
// missing input or start passes; 1 and 9900 are both allowed.
template <class P>
Status check_year_starts(std::string_view kind, const ProfileMap<P>& map) {
  for (const auto& [name, profile] : map) {
    if (!profile.input || !profile.input->two_digit_year_start) continue;
    const std::int32_t y = *profile.input->two_digit_year_start;
    if (y < 1 || y > 9900) {
      std::string m(kind);
      m += " format profile ";
      append_quoted(m, name);
      m += " has two_digit_year_start outside 1 through 9900";
      return fail(i18n_error("I18N_FORMAT_PROFILE", std::move(m)));
    }
  }
  return {};
}

}  // namespace

Status check_list_profile_names(const ProfileMap<ListProfile>& list) { return check_names("list", list); }
Status check_unit_profile_names(const ProfileMap<UnitProfile>& unit) { return check_names("unit", unit); }

// Takes the registry by value, so a caller can move it in and it moves on into the result without
// a copy.
Result<ValidatedRegistry> validate_format_registry(FormatRegistrySpec registry) {
  ZELVO_TRY_VOID(check_names("number", registry.number));
  ZELVO_TRY_VOID(check_names("percent", registry.percent));
  ZELVO_TRY_VOID(check_names("currency", registry.currency));
  ZELVO_TRY_VOID(check_names("date", registry.date));
  ZELVO_TRY_VOID(check_names("time", registry.time));
  ZELVO_TRY_VOID(check_names("datetime", registry.datetime));
  ZELVO_TRY_VOID(check_names("relative_time", registry.relative_time));
  ZELVO_TRY_VOID(check_list_profile_names(registry.list));
  ZELVO_TRY_VOID(check_unit_profile_names(registry.unit));
  ZELVO_TRY_VOID(check_year_starts("date", registry.date));
  ZELVO_TRY_VOID(check_year_starts("datetime", registry.datetime));
  // Must come before the return, which moves the registry away; hashing afterwards would cover
  // emptied maps.
  std::string revision = sha256_hex(serialize_format_registry(registry));
  return ValidatedRegistry{std::move(registry), std::move(revision)};
}

// The pointer refers into the given map, so it is valid only as long as that entry exists.
Result<const NumberProfile*> lookup_number_profile(const ProfileMap<NumberProfile>& profiles, std::string_view name) {
  return lookup_profile("number", profiles, name);
}

Result<const PercentProfile*> lookup_percent_profile(const ProfileMap<PercentProfile>& profiles,
                                                     std::string_view name) {
  return lookup_profile("percent", profiles, name);
}

}  // namespace zelvo::i18n
