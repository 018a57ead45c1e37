#include "template_format/format_session.h"

#include "template_format/edit_plan.h"

namespace zelvo::template_format {
namespace {

// The root text that the parser keeps with `tree` when it equals `text`, else
// nothing.
std::optional<std::string_view> own_text(const ast::Template& tree, std::string_view text) {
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
    if (p.text.size() == text.size() && p.options == options && p.text == text) return p.tree;
  }
  ++parses_;
  auto tree = parse_for_formatter(text, options, unicode_);
  if (!tree.ok()) return fail(std::move(tree).error());
  auto shared = std::make_shared<const ast::Template>(std::move(tree).value());
  if (parsed_.size() == kKeptTrees) parsed_.pop_front();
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

void FormatSession::keep_fixed_point_plan(std::string_view text, const ast::ParseOptions& options, EditPlan plan) {
  fixed_point_.emplace(FixedPoint{std::string(text), options, std::move(plan)});
}

const EditPlan* FormatSession::fixed_point_plan(std::string_view text, const ast::ParseOptions& options) const {
  if (!fixed_point_ || fixed_point_->text != text || fixed_point_->options != options) return nullptr;
  return &fixed_point_->plan;
}

}  // namespace zelvo::template_format
