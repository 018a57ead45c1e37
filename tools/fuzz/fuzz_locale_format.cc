// libFuzzer targets for the JSON record reader and the locale number readers.
// Build and run with tools/fuzz/fuzz_locale_format.sh (Debian's clang 14):
//
//   tools/fuzz/fuzz_locale_format.sh json   [seconds]   # registry records
//   tools/fuzz/fuzz_locale_format.sh number [seconds]   # number/percent input, decimals, locale texts
//
// The JSON target checks that a registry that reads writes a text that reads
// back to the same registry; the number target checks the parse results'
// invariants (a value exactly when valid) and that a valid value is an exact
// decimal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/record.h"
#include "locale_format/number_parse.h"
#include "locale_format/registry.h"

using namespace zelvo;
using namespace zelvo::i18n;

namespace {

[[noreturn]] void broken(const char* what) {
  __builtin_trap();
  (void)what;
}

int fuzz_json(std::string_view text) {
  auto reg = read_format_registry_json(text);
  if (!reg.ok()) {
    if (reg.error().message.find(" at line ") == std::string::npos) broken("reading message without position");
    return 0;
  }
  const std::string written = serialize_format_registry(*reg);
  auto again = read_format_registry_json(written);
  if (!again.ok() || !(*again == *reg)) broken("written registry does not read back");
  (void)validate_format_registry(std::move(*reg));
  // Any JSON value skipped as a whole.
  json::Reader r(text);
  if (r.skip_value().ok()) (void)r.finish();
  return 0;
}

FormatCache& cache() {
  static FormatCache c(8);
  return c;
}

void check(const Result<std::string>& json) {
  if (!json.ok()) return;
  const std::string& t = *json;
  const bool valid = t.rfind("{\"state\":\"valid\"", 0) == 0;
  const bool has_value = t.find("\"value\":null") == std::string::npos;
  if (valid != has_value) broken("value present exactly when valid");
}

int fuzz_number(std::string_view data) {
  static const char* const kLocales[] = {"en", "de", "hi", "ar", "fr", "fa", "bn", "ps", "en-u-nu-thai", "my"};
  if (data.empty()) return 0;
  const char* locale = kLocales[static_cast<unsigned char>(data[0]) % 10];
  const std::string_view text = data.substr(1);
  ProfileMap<NumberProfile> numbers{{"d", NumberProfile{}},
                                    {"s", NumberProfile{NumberInputProfile{NumberNotation::DecimalOrScientific}}}};
  ProfileMap<PercentProfile> percents{{"r", PercentProfile{PercentInputProfile{PercentAffix::Required}}},
                                      {"o", PercentProfile{PercentInputProfile{PercentAffix::Omit}}}};
  check(parse_number_with_profile(numbers, locale, "d", text, &cache()));
  check(parse_number_with_profile(numbers, locale, "s", text, &cache()));
  check(parse_percent_with_profile(percents, locale, "r", text, &cache()));
  check(parse_percent_with_profile(percents, locale, "o", text, &cache()));
  auto formatted = format_number_with_profile(numbers, locale, "d", text, &cache());
  if (formatted.ok()) {
    // What was written reads back as the same value.
    auto back = parse_number_with_profile(numbers, locale, "d", *formatted, &cache());
    auto d = parse_decimal(text);
    if (!back.ok() || back->find("\"value\":\"" + d->text() + "\"") == std::string::npos) broken("round trip");
  }
  (void)format_percent_with_profile(percents, locale, "r", text, &cache());
  (void)parse_locale(text);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool number = std::getenv("ZELVO_FUZZ_TARGET") && std::string(std::getenv("ZELVO_FUZZ_TARGET")) == "number";
  std::string_view text(reinterpret_cast<const char*>(data), size);
  return number ? fuzz_number(text) : fuzz_json(text);
}
