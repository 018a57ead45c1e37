/*
 * Walks a parsed template and collects in an EditPlan what formatting it would take: line breaks,
 * start tag layout groups, Python edits, embedded regions and protected ranges. plan_format_edits
 * builds the comment map, runs a Walker, then sorts and merges the results. The walker recurses
 * through an explicit stack of tasks, so deep nesting grows a vector and not the call stack. Token
 * offsets are local to the text they were parsed from, and adding the context's base turns them
 * into root offsets, the form in which they enter the plan.
 */
#include "template_format/walk.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "common/sorting.h"
#include "template_format/end_tags.h"
#include "template_format/layout.h"
#include "template_format/nested_templates.h"
#include "template_format/python_regions.h"
#include "template_format/protected_index.h"
#include "template_format/script_style.h"
#include "template_format/source_checks.h"
#include "template_format/start_tag_layout.h"
#include "template_format/suppression.h"

namespace zelvo::template_format {
namespace {

// A parsed template the walk owns (a template nested in an attribute value),
// with what its bodies share: its sorted template comments and the summaries of
// its control bodies.
struct OwnedTree {
  // The contexts and frames of the nested walk point into this object, so it lives on the heap:
  // moving the frame that holds the unique_ptr leaves these addresses unchanged.
  ast::Template tree;
  std::vector<const ast::Comment*> sorted_comments;
  ControlBodyCache cache;
};

// What a body's walk receives from its caller.
struct BodyContext {
  // Set by run_nested for the outermost body of a nested template and reset for element bodies,
  // which take their indentation from the parent element instead.
  std::optional<std::uint64_t> known_indent;
  // Indentation of the break that ends the body; when unset, a body without a parent ends at the
  // same indentation as its items.
  std::optional<std::uint64_t> closing_indent;
  std::string_view local;  // the text parsed for this body
  const std::vector<const ast::Comment*>* comments = nullptr;  // of the tree holding the body
  ControlBodyCache* cache = nullptr;                          // of the tree holding the body
  // For example, a token at 5 in a text whose base is 122 sits at 127 in the root source.
  std::uint64_t base = 0;  // offset of `local` in the root source
  bool layout_enabled = true;
  bool expressions_enabled = true;
};

struct ParentElement {
  std::string_view name;
  std::uint64_t indent = 0;
  BodyMode mode = BodyMode::InlineContainer;  // of the element's body
};

// One element's planning record, filled by the body's first four steps.
struct ElementRecord {
  ElementLayout layout;
  std::uint64_t indent = 0;
  bool layout_flag = true;
  bool enabled = true;
};

// The walk over one body: its first four steps run when it starts, then its
// elements are planned one at a time; a node queues its nested templates, its
// body and its end tag above this frame on the work stack.
struct BodyFrame {
  BodyContext ctx;
  const ast::ElementList* elements = nullptr;
  // For an element these run from the end of its start tag to the start of its end tag; for a
  // template they cover the whole parsed text.
  std::uint64_t start = 0, end = 0;  // local offsets
  std::optional<ParentElement> parent;
  // The on/off state in force just before the body's first item, inherited from the element or the
  // attribute that holds the body.
  bool enabled_at_start = true;
  std::unique_ptr<OwnedTree> owned;  // set for a nested template

  bool started = false;
  std::vector<SourceRange> spans;  // of `elements`, local offsets
  std::vector<ElementRecord> records;
  // Index of the next element to plan. It persists across the tasks that run above this frame, so
  // the walk resumes where it left off.
  std::size_t next = 0;
  bool enabled_at_end = true;
};

// A template-valued attribute to parse and walk.
struct NestedTask {
  BodyContext ctx;  // of the body holding the element
  const ast::HtmlAttr* attr = nullptr;
  std::uint64_t indent = 0;  // of the element carrying the attribute
  bool enabled = true;       // the attribute's flag
};

// The end tag checks, the embedded and verbatim records and the body walk of
// an element with a body, after its nested templates.
struct NodeTailTask {
  BodyContext ctx;
  const ast::NodeWithBody* node = nullptr;
  ElementRecord record;
};

// Pushed directly beneath the element's body frame, so it runs as soon as that body has finished
// and finds the body's final state in returned_state_.
struct EndTagTask {
  const ast::HtmlEndTag* tag = nullptr;
  std::uint64_t base = 0;
};

using Task = std::variant<BodyFrame, NestedTask, NodeTailTask, EndTagTask>;

bool whitespace_text(const ast::TemplateElement& e) {
  const ast::Text* t = ast::payload<ast::Text>(e);
  return t && is_layout_space_only(t->token.content);
}

// The element's start tag name (nodes only).
const ast::HtmlStartTag* start_tag_of(const ast::TemplateElement& e) {
  const ast::Node* node = ast::node_of(e);
  if (!node) return nullptr;
  return ast::visit([](const auto& n) { return &n.start_tag; }, *node);
}

// A body item as the layout of its gaps sees it: an element that is not
// blank text, or a template comment standing in the body.
struct LayoutSlot {
  // False for a comment, whose index is then a placeholder 0 that must not be used to look up an
  // element. The offsets are root offsets, unlike those in BodyFrame::spans.
  bool is_element;
  std::size_t index;
  std::uint64_t start, end;
  FlowKind lead, trail;
};

// Plans a single tree into the EditPlan it was given. It keeps references to the plan and the
// columns and a view of the root text, so all of these must outlive it. The first failing step
// ends the walk and leaves the plan partly filled.
class Walker {
 public:
  Walker(std::string_view root, EditPlan& plan, PythonFormatCache* cache, PlanningInputs* inputs)
      : root_(root),
        own_columns_(inputs ? std::nullopt : std::make_optional<ColumnIndex>(root)),
        columns_(inputs ? inputs->columns() : *own_columns_),
        python_(columns_, cache),
        plan_(plan),
        inputs_(inputs) {}

  FormatStatus run(const ast::Template& tree, const std::vector<ast::ForeignSpan>& spans);

 private:
  FormatStatus start_body(BodyFrame& f);
  FormatStatus body_directives(BodyFrame& f, const std::vector<const ast::Comment*>& comments);
  FormatStatus body_layout(BodyFrame& f, const std::vector<const ast::Comment*>& comments);
  // Plans the frame's next element; may push tasks above the frame.
  FormatStatus step_body(std::size_t frame_index);
  FormatStatus plan_node(const BodyContext& ctx, const ast::TemplateElement& element,
                         const ElementRecord& record);
  FormatStatus run_nested(NestedTask task);
  FormatStatus run_node_tail(const NodeTailTask& task);

  // Token checks run for every token of every plan: the test is inline and
  // only a mismatch builds a status.
  bool matches(const BodyContext& ctx, const ast::Token& token) const {
    return token_span_matches(root_, ctx.local, token, ctx.base);
  }
  static FormatStatus mismatch(const BodyContext& ctx, const ast::Token& token, std::string_view label) {
    return fail(token_span_mismatch(token, ctx.base, label));
  }
  FormatStatus check(const BodyContext& ctx, const ast::Token& token, std::string_view label) {
    if (matches(ctx, token)) [[likely]] return {};
    return mismatch(ctx, token, label);
  }
  void protect(std::uint64_t a, std::uint64_t b, std::uint8_t kind) {
    plan_.protected_ranges.push_back({a, b, kind});
  }
  // The protected ranges recorded so far, indexed (ranges are appended to the
  // plan by several steps; the index catches up before every question).
  const ProtectedIndex& protected_so_far() {
    // indexed_ counts the ranges already added, so ranges may be appended to the plan during the
    // walk but must not be removed, reordered or merged until it ends; otherwise the index would
    // miss some or keep stale ones.
    for (; indexed_ < plan_.protected_ranges.size(); ++indexed_) index_.add(plan_.protected_ranges[indexed_]);
    return index_;
  }

  // Python regions: a template expression, and the Python-valued attribute
  // values of a start tag, each formatted in place (python_regions.h).
  FormatStatus plan_expression_region(const BodyContext& ctx, const ast::Expr& expr, std::uint64_t column) {
    return python_.plan_template_expression(ctx.base, expr, column, plan_.edits, plan_.unchanged_edits);
  }
  FormatStatus plan_attribute_regions(const BodyContext& ctx, const ast::HtmlStartTag& tag, std::uint64_t column) {
    return python_.plan_attribute_values(ctx.base, tag, column, protected_so_far(), plan_.edits,
                                        plan_.unchanged_edits);
  }

  std::string_view root_;
  // Must stay declared before columns_, which may bind to it, and columns_ before python_, which
  // is built from it: members are initialized in declaration order.
  std::optional<ColumnIndex> own_columns_;  // when there are no shared inputs
  const ColumnIndex& columns_;
  PythonRegionPlanner python_;
  EditPlan& plan_;
  PlanningInputs* inputs_;                     // of the root text, or null
  // Compared by address with a body's cache to tell root bodies from those of nested templates. It
  // points at a local of run, so it is meaningful only during that call.
  const ControlBodyCache* root_cache_ = nullptr;  // marks the bodies of the root tree
  const std::vector<ast::ForeignSpan>* spans_ = nullptr;
  // A push may reallocate this vector and move its tasks, so a reference to a task must not be
  // used after one.
  std::vector<Task> stack_;
  ProtectedIndex index_;
  std::size_t indexed_ = 0;
  // Overwritten by each finished body, nested templates included, so it has to be read before
  // another body ends.
  bool returned_state_ = true;  // the enabled state at the end of the last finished body
  // Scratch of `body_layout`, reused from body to body.
  std::vector<ElementLayout> layouts_;
  std::vector<LayoutSlot> items_;
  std::vector<StartTagItemSpan> item_spans_;
  std::vector<std::optional<FlowKind>> next_lead_;
  std::vector<std::uint8_t> broken_;
  std::vector<LayoutItem> tag_items_;             // of `plan_node`
  std::vector<StartTagItemSpan> tag_item_spans_;  // of `plan_node`
  std::vector<std::uint8_t> attr_flags_;                // of `plan_node`
  // Storage of finished body frames, taken by the bodies that start later.
  std::vector<std::vector<SourceRange>> span_pool_;
  std::vector<std::vector<ElementRecord>> record_pool_;
};

// Runs the last pushed task first. A body frame stays on the stack while the work of its elements
// runs above it, and the other tasks are popped before they run, since they may push more. The
// walk ends when the root frame has been popped.
FormatStatus Walker::run(const ast::Template& tree, const std::vector<ast::ForeignSpan>& spans) {
  spans_ = &spans;
  auto comments = sorted_template_comments(tree.comments());
  ControlBodyCache cache;
  root_cache_ = &cache;
  BodyFrame top;
  top.ctx.local = root_;
  top.ctx.comments = &comments;
  top.ctx.cache = &cache;
  top.elements = &tree.elements;
  top.start = 0;
  top.end = root_.size();
  stack_.emplace_back(std::move(top));
  while (!stack_.empty()) {
    std::size_t top_index = stack_.size() - 1;
    Task& task = stack_.back();
    if (std::holds_alternative<BodyFrame>(task)) {
      ZELVO_TRY_VOID(step_body(top_index));
    } else if (auto* nested = std::get_if<NestedTask>(&task)) {
      // Copied out because the reference points into the stack slot that pop_back destroys.
      NestedTask t = *nested;
      stack_.pop_back();
      ZELVO_TRY_VOID(run_nested(t));
    } else if (auto* tail = std::get_if<NodeTailTask>(&task)) {
      NodeTailTask t = *tail;
      stack_.pop_back();
      ZELVO_TRY_VOID(run_node_tail(t));
    } else {
      EndTagTask t = std::get<EndTagTask>(task);
      stack_.pop_back();
      ZELVO_TRY_VOID(apply_end_tag_directives(*t.tag, t.base, returned_state_, plan_.protected_ranges));
    }
  }
  return {};
}

// Does one unit of work per call: either it plans the next element or it retires the finished
// frame. It takes an index and looks the frame up afresh, because tasks pushed by an earlier call
// may have moved it.
FormatStatus Walker::step_body(std::size_t index) {
  BodyFrame& f = std::get<BodyFrame>(stack_[index]);
  if (!f.started) {
    f.started = true;
    ZELVO_TRY_VOID(start_body(f));
  }
  if (f.next == f.elements->size()) {
    // Published before the pop destroys the frame. For an element's body, the end tag task is then
    // on top of the stack and reads this value next.
    returned_state_ = f.enabled_at_end;
    // The frame's storage serves the next body that starts.
    f.spans.clear();
    f.records.clear();
    span_pool_.push_back(std::move(f.spans));
    record_pool_.push_back(std::move(f.records));
    stack_.pop_back();
    return {};
  }
  // Advanced before the element is planned, because planning a node may push tasks and leave f
  // dangling.
  std::size_t i = f.next++;
  const ast::TemplateElement& element = (*f.elements)[i];
  const BodyContext& ctx = f.ctx;
  if (const ast::Text* text = ast::payload<ast::Text>(element)) {
    return check(ctx, text->token, "text");
  }
  if (const ast::ForeignSourcePart* part = ast::payload<ast::ForeignSourcePart>(element)) {
    if (!matches(ctx, part->token)) [[unlikely]] return mismatch(ctx, part->token, "foreign source");
    protect(part->token.start_index + ctx.base, part->token.end_index + ctx.base, kProtectedDisabled);
    return {};
  }
  if (const ast::Expr* expr = ast::payload<ast::Expr>(element)) {
    if (!matches(ctx, expr->token)) [[unlikely]] return mismatch(ctx, expr->token, "expression");
    if (!matches(ctx, expr->value)) [[unlikely]] return mismatch(ctx, expr->value, "expression value");
    std::uint64_t a = expr->token.start_index + ctx.base, b = expr->token.end_index + ctx.base;
    // An expression that even partly overlaps a protected range is left alone. Its tokens are
    // checked first, so a bad span fails here even when nothing is to be formatted.
    if (!ctx.expressions_enabled || protected_so_far().overlaps(a, b)) return {};
    std::uint64_t column;
    // An expression right behind the start tag is laid out from the element's indentation, not
    // from its own column. In a line indented by 4 that reads <p>{x}</p>, the column used is 4,
    // although the expression starts at 7.
    if (f.parent && expr->token.start_index == f.start) {
      column = f.parent->indent;
    } else {
      ZELVO_TRY(column, columns_.column_at(a));
    }
    return plan_expression_region(ctx, *expr, column);
  }
  // Planning a node pushes tasks, which may move this frame: hand over copies.
  BodyContext ctx_copy = ctx;
  ElementRecord record = f.records[i];
  return plan_node(ctx_copy, element, record);
}

// Prepares a body before its elements are planned. Order matters: the directives record their
// protected ranges first, because the layout step asks which items are protected. It pushes no
// tasks, so the caller's frame reference stays valid.
FormatStatus Walker::start_body(BodyFrame& f) {
  const BodyContext& ctx = f.ctx;
  if (!valid_range(ctx.local, f.start, f.end)) {
    return fail(span_mismatch_error("template body span is not valid UTF-8 source",
                                    f.start + ctx.base, f.end + ctx.base));
  }
  // Only the capacity of the pooled vectors is of use; their contents were cleared when the
  // earlier body finished.
  if (!span_pool_.empty()) {
    f.spans = std::move(span_pool_.back());
    span_pool_.pop_back();
  }
  if (!record_pool_.empty()) {
    f.records = std::move(record_pool_.back());
    record_pool_.pop_back();
  }
  f.spans.clear();
  f.spans.reserve(f.elements->size());
  for (const ast::TemplateElement& e : *f.elements) {
    SourceRange span = element_span(e);
    f.spans.push_back(span);
    if (!valid_range(ctx.local, span.start, span.end)) {
      return fail(span_mismatch_error("template element span is not valid UTF-8 source",
                                      span.start + ctx.base, span.end + ctx.base));
    }
  }
  auto comments = body_template_comments(*ctx.comments, *f.elements, f.start, f.end);
  f.records.assign(f.elements->size(), ElementRecord{});
  ZELVO_TRY_VOID(body_directives(f, comments));
  ZELVO_TRY_VOID(associate_body_comments(plan_.comments, root_, comments, *f.elements, f.start,
                                         f.end, ctx.base));
  return body_layout(f, comments);
}

// Merges the elements and comments in source order while carrying the on/off state. While the
// state is off, the gaps, the elements that are not nodes and the ordinary comments are protected;
// nodes just receive the state. The state after the last item is kept for the end tag.
FormatStatus Walker::body_directives(BodyFrame& f, const std::vector<const ast::Comment*>& comments) {
  const std::uint64_t base = f.ctx.base;
  const auto& elements = *f.elements;
  bool state = f.enabled_at_start;
  std::uint64_t previous = f.start;
  std::size_t ei = 0, ci = 0;
  // The earlier start goes first, and on equal starts the earlier end, with the element winning a
  // full tie. An element at 10 to 20 thus precedes a comment at 12, while a comment at 10 to 15
  // precedes that element. When it returns true the loop condition guarantees that an element is
  // left.
  auto element_first = [&] {
    if (ci == comments.size()) return true;
    if (ei == elements.size()) return false;
    SourceRange s = f.spans[ei];
    const ast::Token& t = comments[ci]->token;
    return s.start != t.start_index ? s.start < t.start_index : s.end <= t.end_index;
  };
  while (ei < elements.size() || ci < comments.size()) {
    if (element_first()) {
      SourceRange s = f.spans[ei];
      if (!state) protect(previous + base, s.start + base, kProtectedDisabled);
      previous = s.end;
      f.records[ei].enabled = state;
      // A node is not protected as a whole, because a directive inside its body may change the
      // state again. Its recorded state is applied to its start tag by plan_node and to its body
      // by run_node_tail.
      if (!state && !ast::node_of(elements[ei])) {
        protect(s.start + base, s.end + base, kProtectedDisabled);
      }
      ++ei;
      continue;
    }
    const ast::Comment& c = *comments[ci++];
    std::uint64_t a = c.token.start_index, b = c.token.end_index;
    // The gap in front of the comment still belongs to the old state, so it is handled before the
    // directive can change it.
    if (!state) protect(previous + base, a + base, kProtectedDisabled);
    previous = b;
    switch (directive_of(c.value.content)) {
      case Directive::Off:
      case Directive::On: {
        ZELVO_TRY(state, apply_directive(c, base, state));
        break;
      }
      case Directive::Skip: {
        // The first element starting after the comment that is not blank text.
        auto it = std::upper_bound(elements.begin(), elements.end(), a,
                                   [](std::uint64_t p, const ast::TemplateElement& e) {
                                     return p < element_span(e).start;
                                   });
        while (it != elements.end() && whitespace_text(*it)) ++it;
        if (it == elements.end()) {
          return fail(suppression_error(
              "'fmt: skip' must be followed by a node, expression, or rendered text", a + base,
              b + base));
        }
        SourceRange target = element_span(*it);
        protect(target.start + base, target.end + base, kProtectedSkip);
        break;
      }
      case Directive::None:
        if (!state) protect(a + base, b + base, kProtectedDisabled);
        break;
    }
  }
  // Covers what follows the last item, or the whole body if it is empty and starts switched off.
  if (!state) protect(previous + base, f.end + base, kProtectedDisabled);
  f.enabled_at_end = state;
  return {};
}

// Decides which gaps of the body become line breaks and fills the layout, indentation and layout
// flag of the element records. The breaks go straight into the plan; the records are read later,
// when each node is planned.
FormatStatus Walker::body_layout(BodyFrame& f, const std::vector<const ast::Comment*>& comments) {
  const BodyContext& ctx = f.ctx;
  const std::uint64_t base = ctx.base;
  const auto& elements = *f.elements;
  std::optional<std::string_view> parent_name;
  if (f.parent) parent_name = f.parent->name;
  // The bodies of the root tree are classified once for every plan of it.
  std::span<const ElementLayout> layouts;
  // body_layouts keys its entries by the address of the element list. A nested tree is destroyed
  // with its frame and a later one may reuse the address, so nested bodies are classified into the
  // scratch vector instead.
  if (inputs_ && ctx.cache == root_cache_) {
    layouts = inputs_->body_layouts(elements, parent_name);
  } else {
    classify_layout(elements, parent_name, *ctx.cache, layouts_);
    layouts = layouts_;
  }

  std::vector<LayoutSlot>& items = items_;
  items.clear();
  items.reserve(elements.size() + comments.size());
  {
    std::size_t ci = 0;
    // Adds the comments that come before the given span, including one that starts with it but
    // ends sooner. ci only moves forward, so each comment is added at most once.
    auto push_comments_before = [&](std::uint64_t s, std::uint64_t e) {
      for (; ci < comments.size(); ++ci) {
        const ast::Token& t = comments[ci]->token;
        if (t.start_index > s || (t.start_index == s && t.end_index >= e)) break;
        items.push_back({false, 0, t.start_index + base, t.end_index + base, FlowKind::Ignorable,
                         FlowKind::Ignorable});
      }
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // Blank text gets no slot, so it becomes part of the gap between its neighbours and a line
      // break can replace it.
      if (whitespace_text(elements[i])) continue;
      SourceRange s = f.spans[i];
      push_comments_before(s.start, s.end);
      items.push_back({true, i, s.start + base, s.end + base, layouts[i].lead, layouts[i].trail});
    }
    // No comment starts beyond this bound, so the call flushes those behind the last element.
    push_comments_before(UINT64_MAX, UINT64_MAX);
  }
  {
    std::vector<StartTagItemSpan>& spans = item_spans_;
    spans.clear();
    spans.reserve(items.size());
    for (const LayoutSlot& it : items) spans.push_back({it.start, it.end});
    ZELVO_TRY_VOID(check_body_items(root_, f.start + base, f.end + base, spans));
  }

  const BodyMode mode = f.parent ? f.parent->mode : BodyMode::TopLevel;
  // inner indents the body's items and closing the break before its end. Under a parent at 4 these
  // are 4 plus one unit and 4. Without a parent, a known indentation wins, then the column of the
  // first item, then 0 for a body without items.
  std::uint64_t inner, closing;
  if (f.parent) {
    inner = f.parent->indent + kIndentUnit;
    closing = f.parent->indent;
  } else {
    std::uint64_t b = 0;
    if (ctx.known_indent) {
      b = *ctx.known_indent;
    } else if (!items.empty()) {
      auto col = columns_.column_at(items.front().start);
      b = col.ok() ? *col : 0;
    }
    inner = b;
    closing = ctx.closing_indent.value_or(b);
  }

  // Significant means not ignorable, so comments do not count. An item counts as unprotected
  // unless its whole span lies within protection.
  const ProtectedIndex& prot = protected_so_far();
  bool any_unprotected = false, any_significant = false;
  for (const LayoutSlot& it : items) {
    if (it.lead == FlowKind::Ignorable) continue;
    any_significant = true;
    if (!prot.contains(it.start, it.end)) { any_unprotected = true; break; }
  }
  auto edge_protected = [&](std::uint64_t x) { return prot.holds_or_ends_disabled(x); };
  bool allowed = ctx.layout_enabled;
  // A single inline element switches off line breaks for the entire body, since a break beside
  // inline content could change the rendered whitespace.
  for (std::size_t i = 0; allowed && i < elements.size(); ++i) {
    const ElementLayout& l = layouts[i];
    if (l.lead != FlowKind::Ignorable && (l.lead == FlowKind::Inline || l.trail == FlowKind::Inline)) {
      allowed = false;
    }
    if (l.tag_form == 1 && (l.lead != FlowKind::Block || l.trail != FlowKind::Block)) allowed = false;
  }
  // When all significant items are protected, the body may still be broken at its outer edges, but
  // not if either edge touches a disabled range.
  if (allowed && !(any_unprotected || !any_significant ||
                   (!edge_protected(f.start + base) && !edge_protected(f.end + base)))) {
    allowed = false;
  }

  // Gap k lies before item k; the last gap ends the body.
  const std::size_t n = items.size();
  std::vector<std::optional<FlowKind>>& next_lead = next_lead_;
  next_lead.assign(n + 1, std::nullopt);
  // Filled from the back, so that entry k holds the lead of the nearest significant item at or
  // after k, looking past comments. The extra last entry stays empty because nothing follows the
  // final gap.
  for (std::size_t k = n; k-- > 0;) {
    next_lead[k] = items[k].lead != FlowKind::Ignorable ? std::optional(items[k].lead) : next_lead[k + 1];
  }
  std::vector<std::uint8_t>& broken = broken_;
  broken.assign(n + 1, 0);
  std::optional<FlowKind> prev_trail;
  for (std::size_t k = 0; k <= n; ++k) {
    if (k > 0) {
      const LayoutSlot& before = items[k - 1];
      // Ignorable items leave prev_trail untouched, so a comment between two blocks does not hide
      // the first block from the gap behind the comment.
      if (before.lead != FlowKind::Ignorable && before.trail != FlowKind::Ignorable) {
        prev_trail = before.trail;
      }
    }
    std::uint64_t g = k == 0 ? f.start + base : items[k - 1].end;
    std::uint64_t h = k == n ? f.end + base : items[k].start;
    std::optional<FlowKind> prev = prev_trail, next = next_lead[k];
    bool line_break = false;
    // A gap is broken when each side is either block or absent, and at least one side is present.
    // Bodies in the other modes get no breaks at all.
    if (mode == BodyMode::BlockContainer || mode == BodyMode::TopLevel) {
      line_break = (prev || next) && (!prev || *prev == FlowKind::Block) &&
                   (!next || *next == FlowKind::Block);
      // Adds no line break at the outer edge of a template where there is no whitespace yet: a
      // source starting directly with a block element has g and h both 0 for its first gap and
      // keeps its beginning.
      if (mode == BodyMode::TopLevel && line_break && (!prev || !next) && g == h) line_break = false;
    }
    // If no significant item is unprotected, only the first and last gaps are eligible, so the
    // text between protected items stays as it is.
    if (line_break && allowed && (k == 0 || k == n || any_unprotected)) {
      plan_.line_breaks.push_back({g, h, k == n ? closing : inner});
      broken[k] = 1;
    }
  }

  // Indentation and layout flags of every element. An element keeps the
  // indentation of the line it starts on: one that starts its line is at its
  // column; one further along a line is not indented to its column, so that
  // what it lays out (a split start tag, a re-broken body) cannot push the
  // rest of a long line further right with every element.
  // Only a node's indentation is read (its start tag and body are laid out
  // under it).
  for (std::size_t i = 0; i < elements.size(); ++i) {
    f.records[i].layout_flag = true;
    f.records[i].layout = layouts[i];
    if (!ast::node_of(elements[i])) continue;
    auto col = columns_.line_indent_at(f.spans[i].start + base);
    f.records[i].indent = col.ok() ? *col : inner;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (!items[k].is_element) continue;
    // A node behind a planned break will start a line at inner, whatever its present column. The
    // outermost items of a nested template use inner even without a break, because their
    // indentation follows the attribute's element.
    if (broken[k] || (!f.parent && ctx.known_indent)) f.records[items[k].index].indent = inner;
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const ElementLayout& l = layouts[i];
    // Turns off layout inside this element's body, and through the inherited context in everything
    // below it. The element's own start tag may still be laid out.
    if (l.tag_form == 1 && !(l.lead == FlowKind::Block && l.trail == FlowKind::Block)) {
      f.records[i].layout_flag = false;
    }
  }
  return {};
}

// Plans a node's start tag and queues the rest of the node. Foreign parts and suppression must be
// recorded before the attribute values are formatted, because that step consults the protected
// ranges.
FormatStatus Walker::plan_node(const BodyContext& ctx, const ast::TemplateElement& element,
                               const ElementRecord& record) {
  const std::uint64_t base = ctx.base;
  const ast::HtmlStartTag& tag = *start_tag_of(element);
  const std::uint64_t indent = record.indent;

  for (const ast::ForeignSourcePart& part : tag.foreign_parts()) {
    if (!matches(ctx, part.token)) [[unlikely]] return mismatch(ctx, part.token, "foreign start-tag source");
    protect(part.token.start_index + base, part.token.end_index + base, kProtectedDisabled);
  }
  for (const ast::HtmlAttr& attr : tag.attrs) {
    for (const ast::ForeignSourcePart& part : attr.foreign_parts()) {
      if (!matches(ctx, part.token)) [[unlikely]] return mismatch(ctx, part.token, "foreign start-tag source");
      protect(part.token.start_index + base, part.token.end_index + base, kProtectedDisabled);
    }
  }
  if (!matches(ctx, tag.token)) [[unlikely]] return mismatch(ctx, tag.token, "start tag");
  const ast::Token name = tag.name();
  if (!matches(ctx, name)) [[unlikely]] return mismatch(ctx, name, "start tag name");

  const ast::NodeWithBody* with_body = ast::node_with_body(element);
  // Foreign source directly in the tag means its spacing is not laid out: no layout group is made,
  // and the attribute and comment checks below are skipped with it.
  const bool owns_spacing = tag.foreign_parts().empty();
  LayoutGroup group;
  std::vector<LayoutItem>& group_items = tag_items_;
  group_items.clear();
  if (owns_spacing) {
    const std::uint64_t t0 = tag.token.start_index, t1 = tag.token.end_index;
    const std::uint64_t d = tag.is_self_closing ? 2 : 1;
    // The offsets are unsigned, so a tag shorter than its delimiter has to be rejected before the
    // delimiter's length is subtracted.
    if (t1 - t0 < d) {
      return fail(span_mismatch_error("start tag is shorter than its delimiter", t0 + base,
                                      t1 + base));
    }
    std::string_view content = tag.token.content;
    if (content.substr(content.size() - d) != (tag.is_self_closing ? "/>" : ">")) {
      return fail(span_mismatch_error("start tag delimiter does not match its parser flag",
                                      t1 - d + base, t1 + base));
    }
    for (const ast::HtmlAttr& attr : tag.attrs) {
      if (!matches(ctx, attr.token)) [[unlikely]] return mismatch(ctx, attr.token, "attribute");
      const ast::Token key = attr.key();
      if (!matches(ctx, key)) [[unlikely]] return mismatch(ctx, key, "attribute key");
      if (attr.value && !matches(ctx, *attr.value)) [[unlikely]] {
        return mismatch(ctx, *attr.value, "attribute value");
      }
      if (const std::optional<ast::Token> inner = attr.inner_value()) {
        if (!matches(ctx, *inner)) [[unlikely]] return mismatch(ctx, *inner, "attribute inner value");
      }
      LayoutItem::Attribute item;
      if (attr.value) item.value = SourceRange{attr.value->start_index + base, attr.value->end_index + base};
      item.span = {attr.token.start_index + base, attr.token.end_index + base};
      item.key = {key.start_index + base, key.end_index + base};
      group_items.push_back({item});
    }
    // The same comment may be listed more than once; a second entry with an identical span would
    // make the items overlap.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const ast::Comment& c : tag.comments()) {
      if (!matches(ctx, c.token)) [[unlikely]] return mismatch(ctx, c.token, "start tag comment");
      SourceRange r{c.token.start_index + base, c.token.end_index + base};
      if (!seen.emplace(r.start, r.end).second) continue;
      group_items.push_back({LayoutItem::Comment{r}});
    }
    // Attributes and comments were appended as two separate runs, so they have to be interleaved
    // in source order before the item check and the layout use them.
    stable_sort_unless_sorted(group_items.begin(), group_items.end(),
                     [](const LayoutItem& a, const LayoutItem& b) { return a.span().start < b.span().start; });
    std::vector<StartTagItemSpan>& spans = tag_item_spans_;
    spans.clear();
    spans.reserve(group_items.size());
    for (const LayoutItem& item : group_items) spans.push_back({item.span().start, item.span().end});
    group.tag_start = t0 + base;
    group.tag_end = t1 + base;
    group.name_start = name.start_index + base;
    group.name_end = name.end_index + base;
    group.close_start = t1 - d + base;
    group.close_end = t1 + base;
    group.indent = indent;
    ZELVO_TRY_VOID(check_start_tag_items(root_, group.tag_start, group.tag_end, group.name_start,
                                         group.name_end, group.close_start, group.close_end, spans));
    // The tags touch, so the body is empty and the end tag can be laid out with the start tag. For
    // <td></td> at offset 0 the start tag ends at 4 and the recorded range is 4 to 9.
    if (with_body && with_body->start_tag.token.end_index == with_body->end_tag.token.start_index) {
      group.empty_body_end_tag =
          SourceRange{t1 + base, with_body->end_tag.token.end_index + base};
    }
  }

  std::vector<std::uint8_t>& flags = attr_flags_;
  // Fills one flag per attribute, indexed like tag.attrs. The flags are read when the nested
  // templates are queued below, before the next node reuses the vector.
  ZELVO_TRY_VOID(plan_start_tag_suppression(tag, base, record.enabled, plan_.protected_ranges, flags));
  ZELVO_TRY_VOID(associate_start_tag_comments(plan_.comments, root_, tag, base));
  // The group refers to its items by position in the shared list, so first_item is taken before
  // they are appended. With layout off, the checks above have still run.
  if (owns_spacing && ctx.layout_enabled) {
    group.first_item = plan_.layout_items.size();
    group.item_count = group_items.size();
    plan_.layout_items.insert(plan_.layout_items.end(), group_items.begin(), group_items.end());
    plan_.layout_groups.push_back(group);
  }
  if (ctx.expressions_enabled) ZELVO_TRY_VOID(plan_attribute_regions(ctx, tag, indent));

  // Queue, in reverse order of running: the body and end tag, then the nested
  // templates of template-valued attributes in attribute order.
  if (with_body) stack_.emplace_back(NodeTailTask{ctx, with_body, record});
  for (std::size_t k = tag.attrs.size(); k-- > 0;) {
    const ast::HtmlAttr& attr = tag.attrs[k];
    if (attr.kind != ast::HtmlAttrKind::Template || !attr.inner_value_storage().has_value() ||
        !attr.foreign_parts().empty()) {
      continue;
    }
    stack_.emplace_back(NestedTask{ctx, &attr, indent, flags[k] != 0});
  }
  return {};
}

// Parses an attribute's template text as a tree of its own and pushes a frame for it. Offsets in
// that tree start at 0, and the frame's base maps them back to the root source.
FormatStatus Walker::run_nested(NestedTask task) {
  const ast::HtmlAttr& attr = *task.attr;
  NestedText nested = nested_template_text(attr.inner_value()->content);
  // With a context base of 100, an inner value at 20 and a text offset of 2, the nested text
  // starts at 122 in the root.
  std::uint64_t nested_start = task.ctx.base + attr.inner_value()->start_index + nested.offset;
  ZELVO_TRY(ast::ParseOptions options, nested_parse_options(*spans_, nested_start, nested.text.size()));
  auto parsed = parse_for_formatter(nested.text, options);
  if (!parsed.ok()) return fail(nested_parse_error(parsed.error()));

  auto owned = std::make_unique<OwnedTree>();
  owned->tree = std::move(parsed).value();
  // Taken after the tree has reached its final place, because the sorted list holds pointers to
  // the tree's comments.
  owned->sorted_comments = sorted_template_comments(owned->tree.comments());
  BodyFrame frame;
  // For an element at 4, the nested items go to 4 plus one unit, or two units if the text is
  // wrapped, in which case the closing break goes to 4 plus one unit.
  frame.ctx.known_indent = task.indent + (nested.wrapped ? 2 * kIndentUnit : kIndentUnit);
  if (nested.wrapped) frame.ctx.closing_indent = task.indent + kIndentUnit;
  frame.ctx.local = nested.text;
  frame.ctx.comments = &owned->sorted_comments;
  frame.ctx.cache = &owned->cache;
  frame.ctx.base = nested_start;
  frame.ctx.layout_enabled = task.ctx.layout_enabled;
  frame.ctx.expressions_enabled = task.ctx.expressions_enabled;
  frame.elements = &owned->tree.elements;
  frame.start = 0;
  frame.end = nested.text.size();
  frame.enabled_at_start = task.enabled;
  frame.owned = std::move(owned);
  stack_.emplace_back(std::move(frame));
  return {};
}

// Runs once the nested templates of the start tag are done, and pushes the body frame. The end tag
// is checked before the body is walked, but its directives are applied afterwards.
FormatStatus Walker::run_node_tail(const NodeTailTask& task) {
  const BodyContext& ctx = task.ctx;
  const ast::NodeWithBody& node = *task.node;
  const std::uint64_t base = ctx.base;
  if (!matches(ctx, node.end_tag.token)) [[unlikely]] return mismatch(ctx, node.end_tag.token, "end tag");
  if (!matches(ctx, node.end_tag.name())) [[unlikely]] return mismatch(ctx, node.end_tag.name(), "end tag name");
  for (const ast::Comment& c : node.end_tag.comments()) {
    if (!matches(ctx, c.token)) [[unlikely]] return mismatch(ctx, c.token, "end tag comment");
  }
  ZELVO_TRY_VOID(associate_end_tag_comments(plan_.comments, node.end_tag, base));

  std::string_view name = node.start_tag.name_text();
  const std::uint64_t body_start = node.start_tag.token.end_index;
  const std::uint64_t body_end = node.end_tag.token.start_index;
  if (auto cls = classify_embedded_body(node.start_tag.attrs, name)) {
    EmbeddedRegion region;
    region.start = body_start + base;
    region.end = body_end + base;
    region.indent = task.record.indent;
    region.language = cls->language;
    region.element_kind = cls->element;
    // Looks at the direct children of the body only; an expression deeper inside does not set the
    // flag.
    region.interpolation = std::any_of(node.body.elements.begin(), node.body.elements.end(),
                                       [](const ast::TemplateElement& e) {
                                         return ast::payload<ast::Expr>(e) != nullptr;
                                       });
    plan_.embedded_regions.push_back(region);
  }
  const BodyMode mode = body_mode(name);
  if (mode == BodyMode::Verbatim) {
    // The order test comes first because body_end minus body_start is unsigned and would wrap.
    // Without it, substr would take far more than the body.
    if (body_start > body_end || !valid_range(root_, body_start + base, body_end + base)) {
      return fail(verbatim_body_error(body_start + base, body_end + base));
    }
    plan_.verbatim_bodies.emplace_back(root_.substr(body_start + base, body_end - body_start));
  }

  BodyFrame frame;
  frame.ctx = ctx;
  frame.ctx.known_indent.reset();
  frame.ctx.closing_indent.reset();
  // Once off, layout and expression formatting stay off for all bodies further down. A verbatim
  // body is still walked, so its tokens are checked and its directives and comments handled.
  frame.ctx.layout_enabled = ctx.layout_enabled && task.record.layout_flag && mode != BodyMode::Verbatim;
  frame.ctx.expressions_enabled = ctx.expressions_enabled && mode != BodyMode::Verbatim;
  frame.elements = &node.body.elements;
  frame.start = body_start;
  frame.end = body_end;
  frame.parent = ParentElement{name, task.record.indent, mode};
  frame.enabled_at_start = task.record.enabled;
  // The end tag goes under the body frame, since its directives start from the state in which the
  // body ended.
  stack_.emplace_back(EndTagTask{&node.end_tag, base});
  stack_.emplace_back(std::move(frame));
  return {};
}

}  // namespace

// Returns the layouts of a body, classifying it on the first request only. A later request for the
// same list ignores its parent argument, so a list must always be asked for with the same parent.
// The tree must not be changed or moved while entries exist, because they are keyed by address.
std::span<const ElementLayout> PlanningInputs::body_layouts(const ast::ElementList& elements,
                                                            std::optional<std::string_view> parent) {
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&elements));
  const auto [index, inserted] = layout_index_.insert(key, layouts_.size());
  if (!inserted) return layouts_[index];
  classify_layout(elements, parent, control_bodies_, scratch_);
  const std::size_t n = scratch_.size();
  // Blocks are never resized, so spans handed out earlier stay valid when more bodies are added. A
  // first body of 10 opens a block of 64; one of 60 no longer fits in the remaining 54 and opens
  // one of 128; one of 300 then gets exactly 300, as that exceeds 256.
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
    // Blocks double, so a small template takes a small block and a large one
    // a few large ones.
    const std::size_t size = std::max(n, blocks_.empty() ? std::size_t{64} : 2 * blocks_.back().size);
    blocks_.push_back(Block{std::make_unique<ElementLayout[]>(size), size, 0});
  }
  Block& block = blocks_.back();
  ElementLayout* at = block.data.get() + block.used;
  std::copy(scratch_.begin(), scratch_.end(), at);
  block.used += n;
  layouts_.emplace_back(at, n);
  return layouts_.back();
}

// Builds the whole plan for one source text, or returns the first error. The tree must have been
// parsed from this same source, because the token checks compare the two.
FormatResult<EditPlan> plan_format_edits(std::string_view source, const ast::Template& tree,
                                         const std::vector<ast::ForeignSpan>& foreign_spans,
                                         PythonFormatCache* cache, PlanningInputs* inputs) {
  // Shared inputs describe one particular tree; for any other tree they are dropped and the walker
  // builds its own columns and layouts.
  if (inputs && &inputs->tree() != &tree) inputs = nullptr;
  EditPlan plan;
  ZELVO_TRY(plan.comments, build_comment_map(source, tree.comments()));
  {
    Walker walker(source, plan, cache, inputs);
    ZELVO_TRY_VOID(walker.run(tree, foreign_spans));
  }
  // Each comment in the map must have found its place during the walk. One left over would have no
  // owner in the output, so the plan is refused.
  std::size_t unassociated = count_unassociated(plan.comments);
  if (unassociated != 0) {
    return fail(invariant_error("formatter could not associate " + std::to_string(unassociated) +
                                " template comment(s)"));
  }
  stable_sort_unless_sorted(plan.layout_groups.begin(), plan.layout_groups.end(),
                   [](const LayoutGroup& a, const LayoutGroup& b) { return a.tag_start < b.tag_start; });
  // The walk records all breaks of a body before those of the bodies inside it: an outer body's
  // breaks at 0 and 100 come before a child's break at 40. Sorting restores source order.
  stable_sort_unless_sorted(plan.line_breaks.begin(), plan.line_breaks.end(),
                   [](const LineBreak& a, const LineBreak& b) { return a.start < b.start; });
  stable_sort_unless_sorted(plan.edits.begin(), plan.edits.end(),
                   [](const FormatEdit& a, const FormatEdit& b) { return a.start < b.start; });
  // Done last, since the walker's index depends on the list growing only at its end. The steps
  // above may have recorded ranges that overlap or touch.
  merge_protected_ranges(plan.protected_ranges);
  return plan;
}

}  // namespace zelvo::template_format
