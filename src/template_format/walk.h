// The edit planning walk: one planning pass over a parsed template.
//
// The walk visits every body of the template (the document, element bodies and
// templates nested in attribute values) with an explicit work stack, so the
// depth of the input costs heap, not native stack. For each body it checks the
// spans it relies on, applies the suppression directives standing in it,
// places its template comments, plans its line breaks, and then plans each
// element: start-tag layout groups, Python regions, script and style bodies,
// end-tag comments and nested templates.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/flat_index_map.h"
#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"
#include "template_format/layout.h"
#include "template_format/python_regions.h"
#include "template_format/source_checks.h"

namespace zelvo::template_format {

// What planning computes from a parsed text and its tree alone, whatever the
// plan decides: the text's column index and the layout classification of the
// tree's bodies. A call plans each of its texts twice (the verification runs
// the passes again), and the second plan reads these instead of computing
// them again. Holds a share of the tree, so that what it keeps by address
// stays valid as long as it lives; `text` must outlive it (the session keeps
// both together).
class PlanningInputs final : public BodyLayoutSource {
 public:
  PlanningInputs(std::string_view text, std::shared_ptr<const ast::Template> tree)
      : text_(text), tree_(std::move(tree)), columns_(text_) {}
  PlanningInputs(const PlanningInputs&) = delete;
  PlanningInputs& operator=(const PlanningInputs&) = delete;

  const ast::Template& tree() const { return *tree_; }
  const ColumnIndex& columns() const { return columns_; }
  // The layouts of a body of the tree whose parent element is called `parent`.
  std::span<const ElementLayout> body_layouts(const ast::ElementList& elements,
                                              std::optional<std::string_view> parent) override;

 private:
  std::string_view text_;
  std::shared_ptr<const ast::Template> tree_;
  ColumnIndex columns_;
  ControlBodyCache control_bodies_;
  // The layouts of every body classified so far, placed one after another in
  // blocks that never move, so that a span handed out stays valid.
  // `layout_index_` numbers the bodies by address into `layouts_`.
  U64IndexMap layout_index_;
  std::vector<std::span<const ElementLayout>> layouts_;
  struct Block {
    std::unique_ptr<ElementLayout[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::vector<ElementLayout> scratch_;
};

// The whole plan of one pass over `source` (the text that was parsed) and its
// parsed `tree`; `foreign_spans` are those of the parse. Python regions are
// formatted through `cache` when there is one; `inputs`, when given, are
// those of `source` and `tree`.
FormatResult<EditPlan> plan_format_edits(std::string_view source, const ast::Template& tree,
                                         const std::vector<ast::ForeignSpan>& foreign_spans,
                                         PythonFormatCache* cache = nullptr, PlanningInputs* inputs = nullptr);

}  // namespace zelvo::template_format
