/*
 * Runs both ends of the exchange with the caller's JavaScript and CSS formatters. Preparing
 * formats the template, parses the result again and screens its script and style bodies into
 * requests and notices, tied together by an ID hashed from the formatted text. Finishing checks
 * the shape of each reply, then that the replies and the plan's requests pair up one to one, and
 * only then hands them on for composition. No state is kept between the two calls: the caller
 * brings the plan back.
 */
#include "template_format/embedded_format.h"

#include <unordered_map>
#include <unordered_set>

#include "common/line_endings.h"
#include "common/sha256.h"
#include "template_format/driver.h"
#include "template_format/walk.h"

namespace zelvo::template_format {
namespace {

FormatError provider_invalid(std::string message) {
  return format_error(FormatErrorKind::ProviderInvalid, std::move(message));
}

}  // namespace

std::string embedded_plan_id(std::string_view formatted) {
  // The explicit length of 30 takes in the trailing zero byte, 29 characters plus one; built from
  // the bare literal, the view would stop before it. The zero byte separates the prefix from the
  // hashed text.
  static constexpr std::string_view kDomain{"zelvo-embedded-format-plan-v1\0", 30};
  std::string bytes;
  bytes.reserve(kDomain.size() + formatted.size());
  bytes += kDomain;
  bytes += formatted;
  return "sha256:" + sha256_hex(bytes);
}

FormatResult<EmbeddedFormatPlan> prepare_embedded_format(std::string_view source) {
  ZELVO_TRY(std::string formatted, format_template_source(source, ast::ParseOptions{}));
  // The formatted text is parsed afresh because region offsets must point into it, not into the
  // caller's source, whose bytes may have shifted.
  auto parsed = parse_for_formatter(formatted, ast::ParseOptions{});
  if (!parsed) return fail(format_error_from_parse_error(parsed.error()));
  ZELVO_TRY(EditPlan edit_plan, plan_format_edits(formatted, *parsed, {}));
  std::string_view newline = detect_line_ending(formatted);
  ZELVO_TRY(EmbeddedScreening screening, screen_embedded_regions(formatted, newline, edit_plan.protected_ranges,
                                                                 edit_plan.embedded_regions));
  EmbeddedFormatPlan plan;
  // The ID has to be computed before the next line moves the text away.
  plan.id = embedded_plan_id(formatted);
  plan.formatted_source = std::move(formatted);
  plan.requests = std::move(screening.requests);
  plan.notices = std::move(screening.notices);
  return plan;
}

FormatResult<EmbeddedResult> validate_embedded_reply(EmbeddedReply reply) {
  using Status = EmbeddedResult::Status;
  EmbeddedResult result;
  result.plan_id = std::move(reply.plan_id);
  result.region_id = std::move(reply.region_id);
  // The moves above take other fields of the reply, so this reference stays valid.
  const std::string& status = reply.status;
  if (status == "formatted") {
    if (reply.message) return fail(provider_invalid("a formatted embedded result cannot carry an error message"));
    if (!reply.text) return fail(provider_invalid("a formatted embedded result requires text"));
    result.status = Status::Formatted;
    result.text = std::move(*reply.text);
    result.provider = std::move(reply.provider);
  } else if (status == "unchanged") {
    if (reply.text || reply.provider || reply.message) {
      return fail(provider_invalid("an unchanged embedded result cannot carry output fields"));
    }
    result.status = Status::Unchanged;
  } else if (status == "unavailable" || status == "error") {
    if (reply.text || reply.provider) {
      return fail(provider_invalid("an " + status + " embedded result cannot carry formatted output"));
    }
    if (!reply.message) return fail(provider_invalid("an " + status + " embedded result requires a message"));
    // An error status is well formed here and passes; it is composition that turns it into a
    // failure.
    result.status = status == "error" ? Status::Error : Status::Unavailable;
    result.message = std::move(*reply.message);
  } else {
    return fail(provider_invalid("unknown embedded result status " + status));
  }
  return result;
}

FormatResult<EmbeddedComposition> finish_embedded_format(const EmbeddedFormatPlan& plan,
                                                         std::vector<EmbeddedReply> replies) {
  std::vector<EmbeddedResult> results;
  results.reserve(replies.size());
  for (EmbeddedReply& reply : replies) {
    ZELVO_TRY(EmbeddedResult result, validate_embedded_reply(std::move(reply)));
    results.push_back(std::move(result));
  }
  // Equal counts, known region IDs and no repeats together mean that each request has exactly one
  // reply, so none of the three checks can be dropped alone.
  if (results.size() != plan.requests.size()) {
    return fail(provider_invalid("embedded result count " + std::to_string(results.size()) +
                                 " does not match request count " + std::to_string(plan.requests.size())));
  }
  // Both sets hold views into strings of the plan and of the results, so neither may be changed
  // while the sets are in use.
  std::unordered_set<std::string_view> request_ids;
  request_ids.reserve(plan.requests.size());
  for (const EmbeddedFormatRequest& r : plan.requests) request_ids.insert(r.id);
  std::unordered_set<std::string_view> answered;
  answered.reserve(results.size());
  for (const EmbeddedResult& r : results) {
    if (r.plan_id != plan.id) return fail(provider_invalid("embedded result belongs to a different plan"));
    if (!request_ids.contains(r.region_id)) return fail(provider_invalid("unknown embedded region ID " + r.region_id));
    if (!answered.insert(r.region_id).second) {
      return fail(provider_invalid("duplicate embedded result for " + r.region_id));
    }
  }
  return compose_embedded_results(plan, results);
}

}  // namespace zelvo::template_format
