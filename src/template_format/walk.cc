#include "template_format/walk.h"

namespace zelvo::template_format {

FormatResult<EditPlan> plan_format_edits(std::string_view source, const ast::Template& tree,
                                         const std::vector<ast::ForeignSpan>&) {
  EditPlan plan;
  ZELVO_TRY(plan.comments, build_comment_map(source, tree.comments));
  return plan;
}

}  // namespace zelvo::template_format
