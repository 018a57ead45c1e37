// Unicode BCP 47 locale identifiers, read strictly: a language subtag
// (2-3 or 5-8 letters), an optional script (4 letters), an optional region
// (2 letters or 3 digits), variants (5-8 letters or digits, or a digit and 3
// more), then extensions: -u- (attributes and keywords), -t- (a language and
// fields), other singletons, and -x- (private use, the rest of the text).
// Subtags are separated by "-" or "_" and compared without regard to case.
//
// A text that breaks the rules fails with one of four texts: "The given
// language subtag is invalid", "Invalid subtag", "Invalid extension",
// "Duplicated extension". Nothing is replaced: no aliases, no likely subtags.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace zelvo::i18n {

struct LocaleId {
  std::string language;               // lowercase
  std::string script;                 // titlecase, or empty
  std::string region;                 // uppercase, or empty
  std::vector<std::string> variants;  // lowercase, sorted, distinct
  // The -u- extension: attributes (sorted, distinct) and keywords sorted by
  // key, each with its value subtags joined by "-" (empty for "true"); of a
  // key given twice the first value counts.
  bool has_unicode = false;
  std::vector<std::string> attributes;
  std::vector<std::pair<std::string, std::string>> keywords;
  // The other extensions in canonical text, each starting with its singleton
  // ("t-...", "a-...", "x-..." last).
  std::vector<std::string> other_extensions;

  // The value of a -u- keyword, or null when the key is absent.
  const std::string* keyword(std::string_view key) const;
  // The canonical text: subtags in their case, extensions sorted by singleton
  // with the private-use extension last.
  std::string to_string() const;
  // The canonical text without one -u- keyword.
  std::string to_string_without_keyword(std::string_view key) const;
};

// Reads a locale text; the error's message is one of the four texts above.
Result<LocaleId> parse_locale(std::string_view text);

}  // namespace zelvo::i18n
