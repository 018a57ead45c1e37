// The embedded-format protocol: a caller formats the JavaScript and CSS bodies
// of a template with formatters of its own, between two calls.
//
// `prepare_embedded_format` formats the template and returns a plan: the
// formatted text, one request per body that may be handed out, one notice per
// body held back. `finish_embedded_format` checks one reply per request
// against the plan, splices the outputs in at their elements' indentation and
// proves the result with the formatter; it succeeds as a whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_format/embedded_regions.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

// A provider's reply as the caller wrote it: a status ("formatted",
// "unchanged", "unavailable" or "error"), the plan and region it answers, and
// the fields its status allows.
struct EmbeddedReply {
  std::string status;
  std::string plan_id;
  std::string region_id;
  std::optional<std::string> text;
  std::optional<std::string> provider;
  std::optional<std::string> message;
};

// "sha256:" and the hex digest of "zelvo-embedded-format-plan-v1", a zero
// byte and `formatted`.
std::string embedded_plan_id(std::string_view formatted);

FormatResult<EmbeddedFormatPlan> prepare_embedded_format(std::string_view source);

// The reply's fields checked against its status; every violation is a
// "zelvo.format.provider-invalid" error without a range.
FormatResult<EmbeddedResult> validate_embedded_reply(EmbeddedReply reply);

// Validates every reply, then matches them to the requests (one each) and
// composes.
FormatResult<EmbeddedComposition> finish_embedded_format(const EmbeddedFormatPlan& plan,
                                                         std::vector<EmbeddedReply> replies);

}  // namespace zelvo::template_format
