/*
 * Formats a text by repeated passes until one leaves it unchanged. Each pass turns the current
 * plan into sorted edits, validates them, applies them and shifts the foreign spans; if the text
 * changed, it is parsed and planned again for the next pass. The edit order set in
 * `collect_pass_edits` is relied on by validation, application and span moving alike. A pass limit
 * taken from the first plan ends a run that does not settle.
 */
#include "template_format/passes.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "common/sorting.h"
#include "common/line_endings.h"
#include "common/utf8.h"
#include "template_format/start_tag_layout.h"
#include "template_format/walk.h"

namespace zelvo::template_format {
namespace {

// At equal starts the shorter range comes first, so an insertion at 5 precedes a replacement of 5
// to 9. The other way round, validation would see the insertion start before the previous end and
// report an overlap.
bool edit_before(const FormatEdit& a, const FormatEdit& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// The edits of one pass, in collection order: line breaks, direct edits, then
// start-tag layouts.
FormatResult<std::vector<FormatEdit>> collect_pass_edits(std::string_view text, const EditPlan& plan) {
  std::string_view newline = detect_line_ending(text);
  std::vector<FormatEdit> edits;
  edits.reserve(plan.line_breaks.size() + plan.edits.size() + plan.layout_groups.size() * 2);
  std::string replacement;
  for (const LineBreak& lb : plan.line_breaks) {
    replacement.assign(newline);
    replacement.append(lb.indent, ' ');
    ZELVO_TRY_VOID(push_format_edit(edits, text, plan.protected_ranges, lb.start, lb.end, replacement));
  }
  for (const FormatEdit& e : plan.edits) {
    ZELVO_TRY_VOID(push_format_edit(edits, text, plan.protected_ranges, e.start, e.end, e.replacement));
  }
  for (const LayoutGroup& group : plan.layout_groups) {
    ZELVO_TRY_VOID(layout_start_tag(text, group, plan.items_of(group), plan.protected_ranges, newline, edits));
  }
  // The three sources are gathered one after another, so their positions may interleave. A stable
  // sort keeps insertions at the same position in collection order.
  stable_sort_unless_sorted(edits.begin(), edits.end(), edit_before);
  return edits;
}

}  // namespace

FormatStatus validate_format_edits(std::string_view text, const std::vector<FormatEdit>& edits,
                                   const std::vector<ProtectedRange>& protected_ranges) {
  std::uint64_t previous_end = 0;
  for (const FormatEdit& e : edits) {
    if (e.start > e.end || e.end > text.size() || !utf8::is_boundary(text, e.start) ||
        !utf8::is_boundary(text, e.end)) {
      return fail(span_mismatch_error("formatter source span is not on UTF-8 boundaries",
                                      e.start, e.end));
    }
    // Edits may touch but not overlap: a start equal to the previous end is accepted. An unsorted
    // list can fail here too.
    if (e.start < previous_end) {
      return fail(invariant_error("formatter produced overlapping source edits"));
    }
    if (touches_protected(protected_ranges, e.start, e.end)) {
      return fail(invariant_error("formatter edit intersects a protected suppression range"));
    }
    previous_end = e.end;
  }
  return {};
}

FormatResult<std::string> apply_format_edits(std::string_view text,
                                             const std::vector<FormatEdit>& edits) {
  std::size_t size = text.size();
  for (const FormatEdit& e : edits) {
    // Counts growth but not shrinkage, so the reserved size is an upper bound for the result. The
    // comparison also keeps the unsigned subtraction from wrapping.
    if (e.replacement.size() > e.end - e.start) size += e.replacement.size() - (e.end - e.start);
  }
  std::string out;
  out.reserve(size);
  std::uint64_t cursor = 0;
  for (const FormatEdit& e : edits) {
    // `cursor > e.start` must be ruled out before the subtraction below. The end of an edit gets
    // its UTF-8 boundary test as `cursor`, in the next round or after the loop.
    if (cursor > e.start || e.end > text.size() || !utf8::is_boundary(text, cursor) ||
        !utf8::is_boundary(text, e.start)) {
      return fail(span_mismatch_error(
          "formatter edit does not fall on UTF-8 source boundaries", e.start, e.end));
    }
    out.append(text.substr(cursor, e.start - cursor));
    out.append(e.replacement);
    cursor = e.end;
  }
  if (cursor > text.size() || !utf8::is_boundary(text, cursor)) {
    return fail(format_error(FormatErrorKind::SpanMismatch,
                             "formatter edit cursor does not fall on a UTF-8 source boundary"));
  }
  out.append(text.substr(cursor));
  return out;
}

// Both ends move by the same amount, so the span keeps its length. With 2 to 5 replaced by 7 bytes
// and 10 to 16 by 1 byte, growth is 4 and shrinkage 5, and a span 20 to 30 becomes 19 to 29.
FormatResult<ast::ForeignSpan> move_foreign_span(const ast::ForeignSpan& span,
                                                 const std::vector<FormatEdit>& edits) {
  // Sum growth and shrinkage separately so that neither can overflow.
  std::uint64_t grown = 0, shrunk = 0;
  for (const FormatEdit& e : edits) {
    // Stopping here needs edits in ascending order. An insertion exactly at the span's start still
    // counts and pushes the span to the right.
    if (e.end > span.start_byte) break;
    std::uint64_t removed = e.end - e.start;
    if (e.replacement.size() >= removed) {
      grown += e.replacement.size() - removed;
    } else {
      shrunk += removed - e.replacement.size();
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto out_of_bounds = [] {
    return fail(invariant_error("formatter edit moved a foreign span out of bounds"));
  };
  ast::ForeignSpan moved = span;
  if (span.start_byte + 0 > kMax - grown || span.end_byte > kMax - grown) return out_of_bounds();
  moved.start_byte = span.start_byte + grown;
  moved.end_byte = span.end_byte + grown;
  // The shrinkage is tested against the grown offsets, so the subtractions cannot wrap below zero.
  if (moved.start_byte < shrunk || moved.end_byte < shrunk) return out_of_bounds();
  moved.start_byte -= shrunk;
  moved.end_byte -= shrunk;
  return moved;
}

namespace {

FormatResult<FormatPassResult> run_passes(std::string_view text, const ast::ParseOptions& options,
                                          FormatSession& session, Planning planning) {
  auto plan_of = [&](const ast::Template& tree, std::string_view t, const std::vector<ast::ForeignSpan>& spans) {
    return planning == Planning::Again ? session.replan(tree, session.text_of(tree, t), spans)
                                       : session.plan(tree, session.text_of(tree, t), spans);
  };
  auto tree = session.parse(text, options);
  // A failure here concerns the caller's text and is reported as a parse error; a later one
  // concerns text made by a pass and is an invariant error.
  if (!tree.ok()) return fail(format_error_from_parse_error(tree.error()));
  ZELVO_TRY(std::shared_ptr<const EditPlan> plan, plan_of(**tree, text, options.foreign_spans));

  FormatPassResult result;
  result.first_plan = plan;
  // Fixed by the first plan and not raised later. Three line breaks and one layout group, with no
  // direct or unchanged edits, give 6: five passes may change the text, and a sixth change is an
  // error.
  const std::uint64_t limit =
      2 + plan->layout_groups.size() + plan->line_breaks.size() + plan->edits.size() + plan->unchanged_edits;

  // The text of the pass: the caller's until a pass changes it.
  std::string_view current = text;
  std::string owned;
  ast::ParseOptions current_options = options;
  std::uint64_t passes = 0;
  for (;;) {
    ZELVO_TRY(std::vector<FormatEdit> edits, collect_pass_edits(current, *plan));
    ZELVO_TRY_VOID(validate_format_edits(current, edits, plan->protected_ranges));
    ZELVO_TRY(std::string next, apply_format_edits(current, edits));
    std::vector<ast::ForeignSpan> next_spans;
    next_spans.reserve(current_options.foreign_spans.size());
    for (const ast::ForeignSpan& span : current_options.foreign_spans) {
      ZELVO_TRY(ast::ForeignSpan moved, move_foreign_span(span, edits));
      next_spans.push_back(std::move(moved));
    }
    ast::ParseOptions next_options;
    next_options.foreign_spans = std::move(next_spans);
    // Compares the texts rather than testing for an empty edit list, since edits may replace text
    // with the same text. The spans returned have been moved through these edits as well.
    if (next == current) {
      result.text = std::move(next);
      result.options = std::move(next_options);
      return result;
    }
    auto reparsed = session.parse(next, next_options);
    if (!reparsed.ok()) {
      return fail(invariant_error("an intermediate formatter pass did not reparse: " +
                                  parse_error_text(reparsed.error())));
    }
    auto replanned = plan_of(**reparsed, next, next_options.foreign_spans);
    if (!replanned.ok()) {
      return fail(invariant_error("an intermediate formatter pass failed source validation: " +
                                  replanned.error().message));
    }
    if (++passes >= limit) {
      return fail(invariant_error("formatter did not converge after " +
                                  std::to_string(limit) + " passes"));
    }
    plan = std::move(replanned).value();
    // `current` is a view into `owned` after the first change, so it must be set again right after
    // `owned` is replaced.
    owned = std::move(next);
    current = owned;
    current_options = std::move(next_options);
  }
}

}  // namespace

FormatResult<FormatPassResult> run_format_passes(std::string_view text,
                                                 const ast::ParseOptions& options,
                                                 FormatSession* session, Planning planning) {
  // Filled only if the caller passes no session; it is declared here so that it outlives the whole
  // run.
  std::optional<FormatSession> own;
  return run_passes(text, options, session ? *session : own.emplace(), planning);
}

}  // namespace zelvo::template_format
