// The bodies of `script` and `style` elements that a caller's JavaScript and
// CSS formatters may format: the records that pass between preparing and
// finishing, the screening that decides which bodies are offered, and the
// composition that puts the formatted bodies back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_format/edit_plan.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

// Codes of the notices.
inline constexpr std::string_view kNoticeSuppressed = "zelvo.format.embedded-suppressed";
inline constexpr std::string_view kNoticeLanguageUnsupported = "zelvo.format.embedded-language-unsupported";
inline constexpr std::string_view kNoticeInterpolationUnsupported = "zelvo.format.embedded-interpolation-unsupported";
inline constexpr std::string_view kNoticeProviderUnavailable = "zelvo.format.provider-unavailable";

// One body offered to a provider.
struct EmbeddedFormatRequest {
  std::string id;          // "script-body-1", "style-body-0"
  std::string source;      // the body as in the formatted text
  std::string normalized;  // dedented, line feeds only
  std::string newline;     // the formatted text's line ending
  std::uint64_t start = 0;  // the body's range in the formatted text
  std::uint64_t end = 0;
  std::uint64_t indent = 0;  // spaces before every line of the output
  EmbeddedLanguage language = EmbeddedLanguage::JavaScript;
  EmbeddedElement element_kind = EmbeddedElement::Script;
  friend bool operator==(const EmbeddedFormatRequest&, const EmbeddedFormatRequest&) = default;
};

// A body that is not (or no longer) offered, and why.
struct EmbeddedFormatNotice {
  std::string message;
  std::optional<std::string> region_id;
  std::string code;
  EmbeddedLanguage language = EmbeddedLanguage::Unsupported;  // Unsupported: none
  friend bool operator==(const EmbeddedFormatNotice&, const EmbeddedFormatNotice&) = default;
};

// What `prepare_embedded_format` hands the caller; it never changes.
struct EmbeddedFormatPlan {
  std::string id;  // "sha256:" + 64 hex digits over the formatted text
  std::string formatted_source;
  std::vector<EmbeddedFormatRequest> requests;
  std::vector<EmbeddedFormatNotice> notices;
};

// A provider's reply after its status and fields were checked.
struct EmbeddedResult {
  enum class Status : std::uint8_t { Formatted, Unchanged, Unavailable, Error };
  Status status = Status::Unchanged;
  std::string plan_id;
  std::string region_id;
  std::string text;                     // Formatted
  std::optional<std::string> provider;  // Formatted, optional
  std::string message;                  // Unavailable and Error
};

struct EmbeddedScreening {
  std::vector<EmbeddedFormatRequest> requests;
  std::vector<EmbeddedFormatNotice> notices;
};

struct EmbeddedComposition {
  std::string composed;
  std::vector<EmbeddedFormatNotice> notices;
  std::vector<std::string> providers;  // each once, by bytes
};

// "script-body-{n}" or "style-body-{n}".
std::string embedded_region_id(EmbeddedElement kind, std::size_t index);

// One request or notice per region of `formatted` (or nothing for an empty
// body), in region order. Fails only on a body range that is not valid text.
FormatResult<EmbeddedScreening> screen_embedded_regions(std::string_view formatted, std::string_view newline,
                                                        const std::vector<ProtectedRange>& protected_ranges,
                                                        const std::vector<EmbeddedRegion>& regions);

// The output laid out under its element: a line break, every line at
// `indent` spaces, a line break and `indent - 2` spaces for the end tag; or
// nothing at all for an output without text.
std::string reindent_embedded_output(std::string_view text, std::uint64_t indent, std::string_view newline);

// Splices the results (exactly one per request, in any order) into the plan's
// text and proves the outcome with the formatter.
FormatResult<EmbeddedComposition> compose_embedded_results(const EmbeddedFormatPlan& plan,
                                                           const std::vector<EmbeddedResult>& results);

}  // namespace zelvo::template_format
