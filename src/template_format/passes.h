// Formatting passes: parse, plan, apply all edits at once, move the foreign
// spans, and repeat until a pass leaves the text unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"
#include "template_format/format_session.h"

namespace zelvo::template_format {

struct FormatPassResult {
  std::string text;             // the fixed point
  std::shared_ptr<const EditPlan> first_plan;  // planned over the input text
  ast::ParseOptions options;    // the foreign spans as moved by every applied edit
};

// How a run of the passes comes by the plan of each text.
enum class Planning {
  Kept,   // the session's plan of the text where it has one, else made and kept
  Again,  // made again from the text's tree: the proof that planning is deterministic
};

// Runs the passes over `text` parsed with `options` (spans in the coordinates
// of `text`, no root source, offset 0). Texts are parsed and planned, and
// Python regions formatted, through `session` when there is one (the call's
// own), else through a session of this run alone; with `Planning::Kept` a run
// over texts that the session planned already takes those plans.
FormatResult<FormatPassResult> run_format_passes(std::string_view text,
                                                 const ast::ParseOptions& options,
                                                 FormatSession* session = nullptr,
                                                 Planning planning = Planning::Kept);

// Checks a sorted edit list: every range on character boundaries, no two
// overlapping, none touching a protected range.
FormatStatus validate_format_edits(std::string_view text, const std::vector<FormatEdit>& edits,
                                   const std::vector<ProtectedRange>& protected_ranges);

// `text` with every edit of the sorted, validated list applied.
FormatResult<std::string> apply_format_edits(std::string_view text,
                                             const std::vector<FormatEdit>& edits);

// `span` moved by the edits that end at or before its start.
FormatResult<ast::ForeignSpan> move_foreign_span(const ast::ForeignSpan& span,
                                                 const std::vector<FormatEdit>& edits);

}  // namespace zelvo::template_format
