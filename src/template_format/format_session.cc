/*
 * Answers repeated parse and plan requests from a short queue of entries, each holding a text, its
 * options, its tree and what was later computed from them. parse looks an entry up by text and
 * options; the other methods find it by the tree's address, so an equal tree built elsewhere is
 * not recognised and is planned from the caller's arguments.
 */
#include "template_format/format_session.h"

#include "template_format/edit_plan.h"

namespace zelvo::template_format {
namespace {

// The root text that the parser keeps with `tree` when it equals `text`, else
// nothing.
std::optional<std::string_view> own_text(const ast::Template& tree, std::string_view text) {
  // The returned view points into storage the tree shares, so it lasts as long as the tree does.
  const std::shared_ptr<const ast::TreeStorage>& owner = tree.text_owner();
  if (!owner || !owner->text) return std::nullopt;
  const std::string_view root = owner->root_text;
  if (root != text) return std::nullopt;
  return root;
}

}  // namespace

grammar::ParseResult<std::shared_ptr<const ast::Template>> FormatSession::parse(std::string_view text,
                                                                                const ast::ParseOptions& options) {
  for (const Parsed& p : parsed_) {
    // The size is compared first because it is the cheapest way to reject an entry.
    if (p.text.size() == text.size() && p.options == options && p.text == text) return p.tree;
  }
  ++parses_;
  auto tree = parse_for_formatter(text, options, unicode_);
  if (!tree.ok()) return fail(std::move(tree).error());
  auto shared = std::make_shared<const ast::Template>(std::move(tree).value());
  // The oldest entry goes first, and a hit does not renew an entry's place: with four kept, a
  // fifth new text drops the first. Callers that hold the shared tree keep it alive.
  if (parsed_.size() == kKeptTrees) parsed_.pop_front();
  // The entry is created in the deque before it is filled because text may view its own copy;
  // moving a short string afterwards could leave that view dangling. Adding and removing at the
  // deque's ends does not move the other entries.
  Parsed& kept = parsed_.emplace_back();
  kept.options = options;
  kept.tree = shared;
  if (auto own = own_text(*shared, text)) {
    kept.text = *own;
  } else {
    kept.copy.assign(text);
    kept.text = kept.copy;
  }
  return shared;
}

PlanningInputs* FormatSession::planning_inputs(const ast::Template& tree) {
  for (Parsed& p : parsed_) {
    if (p.tree.get() != &tree) continue;
    if (!p.inputs) p.inputs = std::make_unique<PlanningInputs>(p.text, p.tree);
    // The entry owns the object, so this pointer is valid until the entry is dropped.
    return p.inputs.get();
  }
  return nullptr;
}

std::string_view FormatSession::text_of(const ast::Template& tree, std::string_view fallback) const {
  for (const Parsed& p : parsed_) {
    if (p.tree.get() == &tree) return p.text;
  }
  return fallback;
}

FormatResult<std::shared_ptr<const EditPlan>> FormatSession::plan(const ast::Template& tree, std::string_view text,
                                                                  const std::vector<ast::ForeignSpan>& foreign_spans) {
  for (Parsed& p : parsed_) {
    if (p.tree.get() != &tree) continue;
    if (!p.plan) {
      ++plans_;
      if (!p.inputs) p.inputs = std::make_unique<PlanningInputs>(p.text, p.tree);
      // For a kept tree the stored text and the parse's own foreign spans are used, and the text
      // and foreign_spans arguments are ignored.
      ZELVO_TRY(EditPlan made, plan_format_edits(p.text, *p.tree, p.options.foreign_spans, &python_, p.inputs.get()));
      p.plan = std::make_shared<const EditPlan>(std::move(made));
    }
    return p.plan;
  }
  ++plans_;
  ZELVO_TRY(EditPlan made, plan_format_edits(text, tree, foreign_spans, &python_));
  return std::make_shared<const EditPlan>(std::move(made));
}

FormatResult<std::shared_ptr<const EditPlan>> FormatSession::replan(const ast::Template& tree, std::string_view text,
                                                                    const std::vector<ast::ForeignSpan>& foreign_spans) {
  // Counted on every call, whereas plan counts when it has no stored plan. Both count before
  // planning, so failed attempts are included.
  ++plans_;
  for (Parsed& p : parsed_) {
    if (p.tree.get() != &tree) continue;
    if (!p.inputs) p.inputs = std::make_unique<PlanningInputs>(p.text, p.tree);
    ZELVO_TRY(EditPlan made, plan_format_edits(p.text, *p.tree, p.options.foreign_spans, &python_, p.inputs.get()));
    return std::make_shared<const EditPlan>(std::move(made));
  }
  ZELVO_TRY(EditPlan made, plan_format_edits(text, tree, foreign_spans, &python_));
  return std::make_shared<const EditPlan>(std::move(made));
}

}  // namespace zelvo::template_format
