/*
 * Decides which script and style bodies go out to a provider and splices the outputs back into the
 * formatted template. Screening turns each region into a request, a notice or, for a blank body,
 * nothing. Composition looks up the result for each request, checks and reindents the formatted
 * ones, and applies them as edits to a copy of the plan's text. That copy is then run through the
 * whole formatter, which must return it unchanged. Offsets in requests refer to the plan's
 * formatted text, so they hold only for that exact text.
 */
#include "template_format/embedded_regions.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "common/sorting.h"
#include "common/ascii.h"
#include "common/utf8.h"
#include "template_format/driver.h"
#include "template_format/embedded_text.h"

namespace zelvo::template_format {
namespace {

// An empty body counts as blank too.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; });
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool icontains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (ascii::iequals(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

EmbeddedFormatNotice notice(std::string_view code, std::string message, std::string id, EmbeddedLanguage language) {
  return EmbeddedFormatNotice{std::move(message), std::move(id), std::string(code), language};
}

FormatError provider_invalid(std::string message, std::optional<SourceRange> range = std::nullopt) {
  return format_error(FormatErrorKind::ProviderInvalid, std::move(message), range);
}

// Text that re-framing would change: a token whose white space matters over a
// line break, or a marker that belongs at the very start of a file.
bool unsafe_to_reframe(std::string_view text, bool is_css) {
  // The first test reads the text as given, the second the dedented text, which is the form that
  // gets written out. Screening applies the same two tests to the source body.
  return has_multiline_sensitive_token(text, is_css) ||
         starts_with_position_sentinel(dedent_embedded_source(text), is_css);
}

// Checks one formatted output against its request; the replacement text.
FormatResult<std::string> accept_output(const EmbeddedFormatRequest& request, std::string_view text) {
  // Errors point at the body being replaced, since the output has no position of its own in the
  // formatted text.
  SourceRange range{request.start, request.end};
  // The needle leaves out the closing bracket, so "</script >" and "</SCRIPT>" are caught as well.
  // An HTML parser ends the element at such a tag even inside a JavaScript string.
  std::string_view needle = request.element_kind == EmbeddedElement::Script ? "</script" : "</style";
  if (icontains(text, needle)) {
    return fail(provider_invalid(
        "provider output for " + request.id + " contains forbidden delimiter " + std::string(needle), range));
  }
  // Once spliced in, these would be read as template syntax and no longer as script or style text.
  for (std::string_view delimiter : {std::string_view("{{"), std::string_view("{#")}) {
    if (contains(text, delimiter)) {
      return fail(provider_invalid("provider output for " + request.id + " contains forbidden Zelvo delimiter " +
                                       std::string(delimiter),
                                   range));
    }
  }
  if (unsafe_to_reframe(text, request.language == EmbeddedLanguage::Css)) {
    return fail(provider_invalid(
        "provider output for " + request.id + " contains language bytes that cannot be reframed safely", range));
  }
  return reindent_embedded_output(text, request.indent, request.newline);
}

}  // namespace

std::string embedded_region_id(EmbeddedElement kind, std::size_t index) {
  return (kind == EmbeddedElement::Script ? "script-body-" : "style-body-") + std::to_string(index);
}

FormatResult<EmbeddedScreening> screen_embedded_regions(std::string_view formatted, std::string_view newline,
                                                        const std::vector<ProtectedRange>& protected_ranges,
                                                        const std::vector<EmbeddedRegion>& regions) {
  EmbeddedScreening out;
  // The index counts regions of both kinds, including those that get no request. For a script, a
  // style and a script the IDs are script-body-0, style-body-1 and script-body-2, even if the
  // style is held back.
  for (std::size_t n = 0; n < regions.size(); ++n) {
    const EmbeddedRegion& region = regions[n];
    std::string id = embedded_region_id(region.element_kind, n);
    // Ranges are half-open: protection over [10, 20) covers a body at [15, 30) but not one at [20,
    // 30).
    bool is_protected = std::any_of(protected_ranges.begin(), protected_ranges.end(), [&](const ProtectedRange& p) {
      return p.start < region.end && region.start < p.end;
    });
    if (is_protected) {
      out.notices.push_back(notice(kNoticeSuppressed, "embedded body is protected by a formatter directive",
                                   std::move(id), region.language));
      continue;
    }
    if (region.language == EmbeddedLanguage::Unsupported) {
      out.notices.push_back(notice(kNoticeLanguageUnsupported, "embedded body has an alternate or dynamic language",
                                   std::move(id), region.language));
      continue;
    }
    // This must come before the body is cut out below, where the length is an unsigned difference.
    if (region.end < region.start || region.end > formatted.size() || !utf8::is_boundary(formatted, region.start) ||
        !utf8::is_boundary(formatted, region.end)) {
      return fail(span_mismatch_error("embedded body is not valid UTF-8 source", region.start, region.end));
    }
    std::string_view body = formatted.substr(region.start, region.end - region.start);
    // The text search also holds back a body whose braces are no template expression, such as a
    // script with nested blocks written "{{". The same markers are refused in provider output.
    if (region.interpolation != 0 || contains(body, "{{") || contains(body, "{#")) {
      out.notices.push_back(notice(kNoticeInterpolationUnsupported,
                                   "embedded body contains Zelvo interpolation or comment syntax without a "
                                   "context-safe placeholder adapter",
                                   std::move(id), region.language));
      continue;
    }
    // There is nothing to format, so the body yields neither request nor notice.
    if (is_blank(body)) continue;
    bool is_css = region.language == EmbeddedLanguage::Css;
    if (has_multiline_sensitive_token(body, is_css)) {
      out.notices.push_back(notice(kNoticeLanguageUnsupported,
                                   "embedded body contains a multiline whitespace-sensitive token that cannot be "
                                   "reindented safely",
                                   std::move(id), region.language));
      continue;
    }
    std::string normalized = dedent_embedded_source(body);
    if (starts_with_position_sentinel(normalized, is_css)) {
      out.notices.push_back(notice(kNoticeLanguageUnsupported,
                                   "embedded body starts with a position-sensitive language sentinel that cannot be "
                                   "reframed safely",
                                   std::move(id), region.language));
      continue;
    }
    // Output lines sit two spaces deeper than the element: with the region at indent 4, lines get
    // 6 and the end tag returns to 4.
    out.requests.push_back(EmbeddedFormatRequest{std::move(id), std::string(body), std::move(normalized),
                                                 std::string(newline), region.start, region.end, region.indent + 2,
                                                 region.language, region.element_kind});
  }
  return out;
}

// For "a" and "b" on two lines with indent 4, the result is a line ending, four spaces and "a", a
// line ending, four spaces and "b", a line ending and two spaces. Dedenting first discards the
// provider's own base indentation, so it does not add to the indent given here.
std::string reindent_embedded_output(std::string_view text, std::uint64_t indent, std::string_view newline) {
  std::string normalized = dedent_embedded_source(text);
  // An output without text empties the body, leaving the start and end tags adjacent.
  if (normalized.empty()) return {};
  std::string out(newline);
  std::string_view rest = normalized;
  while (true) {
    std::size_t nl = rest.find('\n');
    out.append(indent, ' ');
    // On the last line nl is npos, and substr then takes all that remains.
    out += rest.substr(0, nl);
    out += newline;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // The guard keeps the unsigned subtraction from wrapping to a huge count.
  out.append(indent < 2 ? 0 : indent - 2, ' ');
  return out;
}

FormatResult<EmbeddedComposition> compose_embedded_results(const EmbeddedFormatPlan& plan,
                                                           const std::vector<EmbeddedResult>& results) {
  // The keys are views into the results, which outlive the map. On a repeated region ID emplace
  // would keep the first entry.
  std::unordered_map<std::string_view, const EmbeddedResult*> by_region;
  by_region.reserve(results.size());
  for (const EmbeddedResult& r : results) by_region.emplace(r.region_id, &r);

  EmbeddedComposition out;
  out.notices = plan.notices;
  // An ordered set gives each provider name once and in byte order, whatever the order of the
  // replies.
  std::set<std::string> providers;
  std::vector<FormatEdit> edits;
  for (const EmbeddedFormatRequest& request : plan.requests) {
    auto found = by_region.find(request.id);
    if (found == by_region.end()) return fail(provider_invalid("missing result for " + request.id));
    const EmbeddedResult& result = *found->second;
    switch (result.status) {
      case EmbeddedResult::Status::Formatted: {
        ZELVO_TRY(std::string replacement, accept_output(request, result.text));
        if (result.provider) providers.insert(*result.provider);
        edits.push_back(FormatEdit{std::move(replacement), request.start, request.end});
        break;
      }
      case EmbeddedResult::Status::Unchanged:
        break;
      // The body keeps its present text; the caller learns of it through a notice.
      case EmbeddedResult::Status::Unavailable:
        out.notices.push_back(notice(kNoticeProviderUnavailable, result.message, request.id, request.language));
        break;
      // One failed provider refuses the whole composition, including outputs already accepted.
      case EmbeddedResult::Status::Error:
        return fail(provider_invalid("provider failed for " + request.id + ": " + result.message,
                                     SourceRange{request.start, request.end}));
    }
  }

  // The overlap check and the splicing below both rely on ascending starts.
  stable_sort_unless_sorted(edits.begin(), edits.end(),
                   [](const FormatEdit& a, const FormatEdit& b) { return a.start < b.start; });
  // With starts sorted, comparing neighbours is enough to find an overlap; ranges that merely
  // touch pass. Writing i + 1 < size avoids an unsigned wrap when there are no edits.
  for (std::size_t i = 0; i + 1 < edits.size(); ++i) {
    if (edits[i].end > edits[i + 1].start) return fail(provider_invalid("embedded replacement ranges overlap"));
  }
  std::string composed = plan.formatted_source;
  // Going from back to front keeps earlier offsets valid: replacing [40, 50) first leaves [10, 20)
  // where it was, whatever the new length.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    composed.replace(it->start, it->end - it->start, it->replacement);
  }

  auto revalidated = format_template_source(composed, ast::ParseOptions{});
  if (!revalidated) {
    const FormatError& e = revalidated.error();
    Error refused = provider_invalid("composed embedded output failed Zelvo validation: " + e.message);
    // This range refers to the composed text, unlike the ranges of the provider errors above,
    // which refer to the plan's text.
    refused.range = e.range;
    return fail(std::move(refused));
  }
  // The plan's text came out of the formatter, so any difference here stems from the spliced
  // bodies. Requiring equality means that formatting the returned text again changes nothing.
  if (*revalidated != composed) {
    return fail(provider_invalid("composed embedded output changed the stable outer Zelvo layout"));
  }
  out.composed = std::move(composed);
  out.providers.assign(providers.begin(), providers.end());
  return out;
}

}  // namespace zelvo::template_format
