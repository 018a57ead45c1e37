// The element walk: grammar matches to the element tree, with comments, raw
// elements, text containers, the pairing of start and end tags, the used
// variables of nodes and the closing scope check.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <string>
#include <utility>

#include "common/ascii.h"
#include "common/page_block.h"
#include "template_grammar/grammar.h"
#include "template_parser/builder.h"
#include "template_parser/foreign.h"
#include "template_parser/parser.h"
#include "template_parser/predicates.h"
#include "template_parser/scopes.h"

namespace zelvo::parser::detail {
namespace {

using grammar::expect_rule;
using grammar::match_error;
using grammar::root_range_error;
using grammar::Rule;
using grammar::rule_name;
using grammar::token_for_pair;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool is_comment_element(GrammarMatch m) {
  return m.rule() == Rule::template_element && !m.is_leaf() &&
         m.inner().front().rule() == Rule::template_comment;
}

ParseResult<ast::Comment> build_html_comment(const ParserContext& context, GrammarMatch match) {
  ZELVO_TRY(ast::Token token, token_for_pair(context, match));
  if (match.is_leaf()) {
    return fail(grammar::parse_error_from_grammar(grammar::grammar_error_from_span(
        match.input(), match.start(), match.end(),
        "pair html_comment should contain a pair html_comment_content")));
  }
  GrammarMatch content = match.inner().front();
  ZELVO_TRY_VOID(expect_rule(content, Rule::html_comment_content));
  ZELVO_TRY(ast::Token value, token_for_pair(context, content));
  return ast::Comment{std::move(token), std::move(value)};
}

// ---- raw elements and text containers

// A new record of the tree, placed in `records` when given (the arena of the
// tree being built), else on the heap.
template <class T, class... Args>
Box<T> new_record(Arena* records, Args&&... args) {
  if (records != nullptr) return Box<T>::in(*records, std::forward<Args>(args)...);
  return Box<T>(std::in_place, std::forward<Args>(args)...);
}

// A new node of kind T, to be built in place: in `records` at T's own size.
template <class T>
Box<ast::Node> new_node(Arena* records) {
  if (records != nullptr) return ast::Node::in(*records, std::in_place_type<T>);
  return Box<ast::Node>(std::in_place, std::in_place_type<T>);
}

Box<ast::Node> new_node_with_body(Arena* records) { return new_node<ast::NodeWithBody>(records); }

// An expression as an element of the tree.
ast::TemplateElement expression_element(Arena* records, ast::Expr&& expr) {
  expr.comments.settle(records);
  return ast::TemplateElement{new_record<ast::Expr>(records, std::move(expr))};
}

ParseResult<Box<ast::Node>> build_raw_element(const ParserContext& context, GrammarMatch match,
                                              std::size_t depth, TokenStore& store,
                                              Arena* records) {
  auto it = match.inner().begin(), end = match.inner().end();
  if (it == end) return fail(match_error(context, match, "html_raw should contain html_raw_start_tag"));
  ZELVO_TRY_VOID(expect_rule(*it, Rule::html_raw_start_tag));
  Box<ast::Node> box = new_node_with_body(records);
  ast::NodeWithBody& node = ast::get<ast::NodeWithBody>(*box);
  ArenaList<ast::Token> introduced;  // a raw element's are dropped
  SlotList slots;  // and so are its slots
  ZELVO_TRY_VOID(build_start_tag(*it, context, depth, false, {node.start_tag, introduced, slots, records}));
  if (++it == end) return fail(match_error(context, match, "html_raw should contain html_raw_content"));
  ZELVO_TRY_VOID(expect_rule(*it, Rule::html_raw_content));
  ZELVO_TRY(ast::Token content, token_for_pair(context, *it));
  ZELVO_TRY_VOID(push_text_with_foreign_parts(node.body.elements, std::move(content), context, records));
  node.body.elements.settle(records);
  if (++it == end) {
    return fail(match_error(context, match, std::string(grammar::kRawWithoutEndTag)));
  }
  ZELVO_TRY_VOID(expect_rule(*it, Rule::html_raw_end_tag));
  ZELVO_TRY_VOID(build_end_tag(*it, context, node.end_tag, records));
  gather_node_with_body(node, store, records);
  ZELVO_TRY_VOID(check_client_props(node.start_tag, context));
  ZELVO_TRY_VOID(check_tag_rules(node.start_tag, context));
  ZELVO_TRY_VOID(check_meta_placement(node.start_tag, context));
  return box;
}

struct ContainerRules {
  Rule family, start, content, text, end;
};

constexpr ContainerRules kContainers[] = {
    {Rule::html_script, Rule::html_script_start_tag, Rule::html_script_content,
     Rule::html_script_text, Rule::html_script_end_tag},
    {Rule::html_style, Rule::html_style_start_tag, Rule::html_style_content,
     Rule::html_style_text, Rule::html_style_end_tag},
    {Rule::html_textarea, Rule::html_textarea_start_tag, Rule::html_textarea_content,
     Rule::html_textarea_text, Rule::html_textarea_end_tag},
    {Rule::html_title, Rule::html_title_start_tag, Rule::html_title_content,
     Rule::html_title_text, Rule::html_title_end_tag},
};

struct Container {
  Box<ast::Node> node;
  SlotList slots;
};

// The foreign-span refusal of a template expression that a span touches.
ParseStatus check_expression_not_foreign(const ParserContext& context, GrammarMatch match) {
  if (context.foreign_spans->empty()) return {};
  std::uint64_t start = saturating_add(context.source_offset, match.start());
  std::uint64_t end = saturating_add(context.source_offset, match.end());
  if (foreign_spans_overlap(*context.foreign_spans, start, end)) {
    return fail(match_error(context, match,
                            "FOREIGN_SPAN_UNSUPPORTED_POSITION: foreign source must own the "
                            "complete template expression"));
  }
  return {};
}

ParseResult<Container> build_text_container(const ParserContext& context, GrammarMatch match,
                                            std::size_t depth, TokenStore& store,
                                            Arena* records) {
  if (match.is_leaf()) {
    return fail(match_error(context, match, "html_text_container should contain one tag-specific rule"));
  }
  GrammarMatch family = match.inner().front();
  const ContainerRules* rules = nullptr;
  for (const ContainerRules& r : kContainers) {
    if (r.family == family.rule()) rules = &r;
  }
  if (rules == nullptr) {
    return fail(match_error(context, family, "Unexpected HTML text-container rule: " +
                                                 std::string(rule_name(family.rule()))));
  }
  auto it = family.inner().begin(), end = family.inner().end();
  if (it == end) return fail(match_error(context, match, std::string(grammar::kContainerWithoutBody)));
  ZELVO_TRY_VOID(expect_rule(*it, rules->start));
  Container out{new_node_with_body(records), {}};
  ast::NodeWithBody& node = ast::get<ast::NodeWithBody>(*out.node);
  ArenaList<ast::Token> introduced;
  ZELVO_TRY_VOID(build_start_tag(*it, context, depth, false,
                                 {node.start_tag, introduced, out.slots, records}));
  if (!introduced.empty()) node.make_extras_in(records);
  node.set_introduced_variables(std::move(introduced));

  if (++it == end) return fail(match_error(context, match, std::string(grammar::kContainerWithoutBody)));
  ZELVO_TRY_VOID(expect_rule(*it, rules->content));
  ast::Template& body = node.body;
  // The used-variable lists of the body's expressions, with room for a few
  // on the stack.
  alignas(std::max_align_t) std::byte used_room[256];
  std::pmr::monotonic_buffer_resource used_memory(used_room, sizeof used_room);
  std::pmr::vector<ast::TokenList> body_used(&used_memory);
  for (GrammarMatch part : (*it).inner()) {
    if (part.rule() == rules->text) {
      ZELVO_TRY(ast::Token text, token_for_pair(context, part));
      ZELVO_TRY_VOID(push_text_with_foreign_parts(body.elements, std::move(text), context, records));
    } else if (part.rule() == Rule::template_expression) {
      ZELVO_TRY_VOID(check_expression_not_foreign(context, part));
      ZELVO_TRY(ast::Expr expr, build_template_expression(part, context, store));
      body_used.push_back(expr.used_variables.view());
      if (!expr.comments.empty()) append_copies(body.mutable_comments(), expr.comments);
      body.elements.push_back(expression_element(records, std::move(expr)));
    } else if (part.rule() == Rule::template_comment) {
      ZELVO_TRY(ast::Token token, token_for_pair(context, part));
      ast::Comment comment;
      comment.value = grammar::comment_value_token(token, 2, 2);
      comment.token = std::move(token);
      body.mutable_comments().push_back(std::move(comment));
    } else {
      return fail(match_error(context, part, "Unexpected HTML text-container body rule: " +
                                                 std::string(rule_name(part.rule()))));
    }
  }
  body.elements.settle(records);
  body.settle_extras(records);

  if (++it == end) {
    return fail(match_error(context, match, std::string(grammar::kContainerWithoutEndTag)));
  }
  ZELVO_TRY_VOID(expect_rule(*it, rules->end));
  ZELVO_TRY_VOID(build_end_tag(*it, context, node.end_tag, records));
  body.used_variables = store.join(body_used);
  gather_node_with_body(node, store, records);
  return out;
}

// ---- used variables and the closing scope check

// The variables a node uses outside the bindings that introduce them, from
// the used variables its children already carry; replaces the node's own,
// with the list at the end of `store` and the node's extras made in
// `records` when given.
void recompute_node_used(ast::Node& node, TokenStore& store, Arena* records) {
  auto* with_body = ast::get_if<ast::NodeWithBody>(&node);
  auto* self_closing = ast::get_if<ast::NodeSelfClosing>(&node);
  const ast::HtmlStartTag& tag = with_body ? with_body->start_tag : self_closing->start_tag;
  std::span<const ast::Token> introduced =
      with_body ? with_body->introduced_variables() : self_closing->introduced_variables();

  std::vector<ast::Token> used;
  if (with_body != nullptr) {
    std::vector<ast::Token> body_used;
    for (ast::TemplateElement& e : with_body->body.elements) {
      if (auto* child = ast::node_of(e)) {
        append_copies(body_used, ast::used_variables_of(*child));
      } else if (auto* expr = ast::payload<ast::Expr>(e)) {
        append_copies(body_used, expr->used_variables);
      }
    }
    used = without_introduced_variables(std::move(body_used), introduced);
  }
  bool loop_carrier = false;
  std::string_view name = tag.name_text();
  if (!same(name, "z-for") && !same(name, "z-fill") && !introduced.empty()) {
    for (const ast::HtmlAttr& a : tag.attrs) {
      if (a.key_text() == "z-for") loop_carrier = true;
    }
  }
  for (const ast::HtmlAttr& a : tag.attrs) {
    if (!loop_carrier || is_control_flow_attribute(a.key_text())) {
      append_copies(used, a.used_variables);
    } else {
      append_copies(used, without_introduced_variables(
                              std::vector<ast::Token>(a.used_variables.begin(), a.used_variables.end()),
                              introduced));
    }
  }
  if (with_body != nullptr) {
    with_body->place_used_variables(store.append(used), records);
  } else {
    self_closing->place_used_variables(store.append(used), records);
  }
}

// Recomputes the used variables of every node of `elements` and below,
// innermost first, with a stack of its own instead of the native one.
void recompute_used_variables(ast::ElementList& elements, TokenStore& store, Arena* records) {
  struct Frame {
    ast::Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  for (ast::TemplateElement& top : elements) {
    ast::Node* top_node = ast::node_of(top);
    if (top_node == nullptr) continue;
    stack.push_back({top_node, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      auto* with_body = ast::get_if<ast::NodeWithBody>(frame.node);
      if (with_body != nullptr && frame.next < with_body->body.elements.size()) {
        ast::Node* child = ast::node_of(with_body->body.elements[frame.next++]);
        if (child != nullptr) stack.push_back({child, 0});  // `frame` is stale now
        continue;
      }
      recompute_node_used(*frame.node, store, records);
      stack.pop_back();
    }
  }
}

// The used variables that the final pass gives a node differ from those of its
// assembly only where an attribute keeps a use of a name that the node itself
// introduces: on a loop carrier its control-flow attributes, on any other node
// every attribute (as `<z-for each="x in x">`). Without such a node anywhere,
// the pass would change nothing.
bool changes_in_used_pass(const ast::HtmlStartTag& tag, std::span<const ast::Token> introduced) {
  if (introduced.empty()) return false;
  std::string_view name = tag.name_text();
  bool carrier = false;
  if (!same(name, "z-for") && !same(name, "z-fill")) {
    for (const ast::HtmlAttr& a : tag.attrs) carrier = carrier || a.key_text() == "z-for";
  }
  // The normalised introduced names, made once for all the attributes: a
  // use among them is one that the pass would drop.
  NameList names;
  std::string buffer;
  for (const ast::HtmlAttr& a : tag.attrs) {
    if (a.used_variables.empty() || (carrier && !is_control_flow_attribute(a.key_text()))) continue;
    if (names.empty()) {
      for (const ast::Token& t : introduced) names.insert_normalized(t.content);
    }
    for (const ast::Token& t : a.used_variables) {
      if (names.contains(normalized_view(t.content, buffer))) return true;
    }
  }
  return false;
}

// ---- the walk

class ElementWalk final : public grammar::ElementSink {
 public:
  // `lists` holds the walk's own lists (by level, the open elements, the
  // nodes for the scope check).
  ElementWalk(const ParserContext& context, std::size_t depth, Arena* records, Arena* scratch,
              std::pmr::memory_resource* lists, std::size_t text_size)
      : context_(context),
        depth_(depth),
        records_(records),
        scratch_(scratch),
        stack_(lists),
        staging_(lists),
        scoped_(lists),
        scope_parents_(lists),
        used_staging_(lists),
        store_(records, lists, text_size / kBytesPerUse) {
    // The scratch lists of a page's walk start with room for a usual page's
    // nesting and siblings, taken once instead of grown a step at a time by
    // every parse (a template in an attribute value is mostly a few elements).
    if (records != nullptr) {
      stack_.reserve(kUsualDepth);
      scope_parents_.reserve(kUsualDepth);
      staging_.reserve(kUsualDepth + 1);
      used_staging_.reserve(kUsualDepth + 1);
    }
    staging_.emplace_back();
    used_staging_.emplace_back();
    if (records == nullptr) return;
    // The root's first siblings go in the scratch too (a list that outgrows
    // its room there moves to the heap).
    if (scratch_ != nullptr) {
      staging_[0] = ast::ElementList::with_room(*scratch_, kUsualSiblings);
      used_staging_[0] = ArenaList<ast::TokenList>::with_room(*scratch_, kUsualSiblings);
    } else {
      staging_[0].reserve(kUsualSiblings);
      used_staging_[0].reserve(kUsualSiblings);
    }
  }

  // Takes the top-level elements one by one as the grammar recognises them.
  // Template comments go to the root's comments ahead of everything else,
  // wherever they stand, and the first failure among them is reported ahead
  // of any failure of the other elements.
  void top_level_element(GrammarMatch m) override {
    if (!comments_status_.ok()) return;
    if (is_comment_element(m)) {
      auto comment = grammar::build_template_comment(context_, m.inner().front());
      if (!comment.ok()) {
        comments_status_ = comment.take_failure();
        return;
      }
      template_comments_.push_back(std::move(comment).value());
      return;
    }
    if (!elements_status_.ok()) return;
    elements_status_ = top_level(m);
  }

  // The template, once the grammar has matched the whole text.
  ParseResult<ast::Template> finish() {
    if (!comments_status_.ok()) return comments_status_.take_failure();
    if (!elements_status_.ok()) return elements_status_.take_failure();
    if (!template_comments_.empty()) {
      ArenaList<ast::Comment>& comments = root_.mutable_comments();
      comments.insert(comments.begin(), template_comments_.begin(), template_comments_.end());
    }
    // The root's extras hold its arena, so only their lists go there.
    if (root_.extras_or_null() != nullptr) {
      root_.mutable_comments().settle(records_);
      root_.mutable_slots().settle(records_);
    }
    root_.elements = take_elements(0);
    root_.used_variables = take_used(0);
    if (!stack_.empty()) {
      const ast::Token t = stack_.back().start_tag().name();
      const ast::Token& whole = stack_.back().start_tag().token;
      return fail(root_range_error(context_.root(), whole.start_index, whole.end_index,
                                   "Unclosed tag <" + std::string(t.content) + ">: expected </" + std::string(t.content) +
                                       "> before end of template"));
    }
    if (used_pass_changes_) {
      recompute_used_variables(root_.elements, store_, records_);
    }
    if (!scoped_.empty()) {
      NameSet taken = taken_names_among(root_.used_variables, scoped_, context_);
      ZELVO_TRY_VOID(check_scoped_nodes(scoped_, taken, context_));
    }
    store_.place();
    return std::move(root_);
  }

 private:
  ParseStatus top_level(GrammarMatch m) {
    ZELVO_TRY_VOID(expect_rule(m, Rule::template_element));
    if (m.is_leaf()) {
      return fail(match_error(context_, m, "template_element should always have an inner rule"));
    }
    return element(m.inner().front());
  }

  ast::Template& current() { return stack_.empty() ? root_ : stack_.back().with_body().body; }
  // The elements of the current template, gathered in a scratch list kept for
  // its level: the lists keep their capacity from body to body, and a finished
  // template gets its elements once, at their exact size, in the tree's arena
  // (or on the heap when the tree has none).
  ast::ElementList& elements() { return staging_[stack_.size()]; }
  // The used-variable lists of the current template's elements so far, by
  // level like the elements.
  ArenaList<ast::TokenList>& used() { return used_staging_[stack_.size()]; }
  CurrentTemplate current_ref() {
    return stack_.empty() ? CurrentTemplate{root_, elements(), used(), root_has_fill_,
                                            root_fills_in_reach_, records_}
                          : CurrentTemplate{stack_.back().with_body().body, elements(), used(),
                                            stack_.back().has_fill, stack_.back().fills_in_reach,
                                            records_};
  }
  // The used variables of the template at `level`, joined from its elements'.
  ast::TokenList take_used(std::size_t level) {
    ast::TokenList out = store_.join(used_staging_[level]);
    used_staging_[level].clear();
    return out;
  }
  ast::ElementList take_elements(std::size_t level) {
    ast::ElementList& staged = staging_[level];
    ast::ElementList out;
    // (A root list still in the scratch is short and moves at once.)
    if (records_ != nullptr && level == 0 && !staged.in_arena()) {
      out = take_root_elements(staged);
    } else if (records_ != nullptr) {
      out = ast::ElementList::in(*records_, staged);
    } else {
      out.reserve(staged.size());
      for (ast::TemplateElement& e : staged) out.push_back(std::move(e));
    }
    staged.clear();
    // The root's list is taken last and once: its scratch list, which may be
    // the longest, goes now rather than with the walk.
    if (level == 0) staged = ast::ElementList();
    return out;
  }
  // The root's scratch list, which may hold millions of elements, moved into
  // the arena a run at a time: the pages of each run go back to the system
  // once it is moved, so that the list and its copy are never both whole
  // (the peak of a page of small elements would be its tree plus the list).
  // The moved-from elements hold nothing; the pages given back read as zeros,
  // which is such an element too (the first kind, with no record).
  ast::ElementList take_root_elements(ast::ElementList& staged) {
    constexpr std::size_t kRun = (256 * 1024) / sizeof(ast::TemplateElement);
    ast::ElementList out = ast::ElementList::with_room(*records_, staged.size());
    const std::size_t n = staged.size();
    char* const base = reinterpret_cast<char*>(staged.data());
    std::size_t released = 0;  // bytes of `staged` up to the last page given back
    for (std::size_t i = 0; i < n; ++i) {
      out.emplace_back(std::move(staged[i]));
      if ((i + 1) % kRun == 0 || i + 1 == n) {
        const std::size_t moved = (i + 1) * sizeof(ast::TemplateElement);
        release_pages(base + released, moved - released);
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
        const std::uintptr_t page_end = (start + moved) / 4096 * 4096;
        if (page_end > start + released) released = page_end - start;
      }
    }
    return out;
  }
  std::size_t depth() const { return depth_ + stack_.size() + 1; }

  // Lists `node` for the closing scope check when it could fail it, in
  // document order (a node with a body when its start tag is read); returns
  // the index of the nearest listed node at or around it.
  std::ptrdiff_t note_scope(const ast::Node& node) {
    const std::ptrdiff_t around = scope_parents_.empty() ? -1 : scope_parents_.back();
    if (!needs_scope_check(node, context_)) return around;
    scoped_.push_back({&node, around});
    return static_cast<std::ptrdiff_t>(scoped_.size()) - 1;
  }

  ParseStatus validate(Box<ast::Node> node, SlotList&& slots,
                       bool body_fills = false) {
    const auto* with_body = ast::get_if<ast::NodeWithBody>(node.get());
    const auto* self_closing = ast::get_if<ast::NodeSelfClosing>(node.get());
    used_pass_changes_ =
        used_pass_changes_ ||
        (with_body ? changes_in_used_pass(with_body->start_tag, with_body->introduced_variables())
                   : changes_in_used_pass(self_closing->start_tag,
                                          self_closing->introduced_variables()));
    return validate_template(std::move(node), std::move(slots), stack_, current_ref(), body_fills,
                             context_);
  }

  ParseStatus element(GrammarMatch m) {
    switch (m.rule()) {
      case Rule::html_comment: {
        ZELVO_TRY(ast::Comment comment, build_html_comment(context_, m));
        ZELVO_TRY_VOID(push_text_with_foreign_parts(elements(), comment.token, context_, records_));
        current().mutable_comments().push_back(std::move(comment));
        return {};
      }
      case Rule::html_directive:
      case Rule::html_processing_instruction:
      case Rule::text: {
        ZELVO_TRY(ast::Token token, token_for_pair(context_, m));
        return push_text_with_foreign_parts(elements(), std::move(token), context_, records_);
      }
      case Rule::html_raw: {
        ZELVO_TRY(Box<ast::Node> node, build_raw_element(context_, m, depth(), store_, records_));
        // Not validated, so its uses never reached the template's list.
        used_pass_changes_ =
            used_pass_changes_ || !ast::get<ast::NodeWithBody>(*node).used_variables().empty();
        note_scope(*node);
        elements().push_back(ast::TemplateElement{std::move(node)});
        return {};
      }
      case Rule::html_text_container: {
        ZELVO_TRY(Container c, build_text_container(context_, m, depth(), store_, records_));
        note_scope(*c.node);
        return validate(std::move(c.node), std::move(c.slots));
      }
      case Rule::html_tag:
        return tag(m);
      case Rule::template_expression: {
        ZELVO_TRY_VOID(check_expression_not_foreign(context_, m));
        ZELVO_TRY(ast::Expr expr, build_template_expression(m, context_, store_));
        if (!expr.used_variables.empty()) used().push_back(expr.used_variables.view());
        if (!expr.comments.empty()) append_copies(current().mutable_comments(), expr.comments);
        elements().push_back(expression_element(records_, std::move(expr)));
        return {};
      }
      default:
        return fail(match_error(context_, m, "Unexpected template element rule: " +
                                                 std::string(rule_name(m.rule()))));
    }
  }

  ParseStatus tag(GrammarMatch m) {
    if (m.is_leaf()) {
      return fail(match_error(context_, m,
                              "html_tag should contain a start, end, or self-closing tag"));
    }
    GrammarMatch inner = m.inner().front();
    switch (inner.rule()) {
      case Rule::html_start_tag:
        return start_tag(inner);
      case Rule::html_end_tag:
        return end_tag(m, inner);
      case Rule::html_self_closing_tag:
        return self_closing_tag(inner);
      default:
        return fail(match_error(context_, inner, "Unexpected HTML tag rule: " +
                                                     std::string(rule_name(inner.rule()))));
    }
  }

  ParseStatus self_closing_tag(GrammarMatch m) {
    Box<ast::Node> box = new_node<ast::NodeSelfClosing>(records_);
    ast::NodeSelfClosing& node = ast::get<ast::NodeSelfClosing>(*box);
    SlotList slots;
    ArenaList<ast::Token> introduced;
    ZELVO_TRY_VOID(build_start_tag(m, context_, depth(), true,
                                   {node.start_tag, introduced, slots, records_}));
    if (!introduced.empty()) node.extras.make_in(records_);
    node.set_introduced_variables(std::move(introduced));
    gather_self_closing(node, store_, records_);
    note_scope(*box);
    return validate(std::move(box), std::move(slots));
  }

  // A start tag opens an element, unless it is a void element's: that is a
  // node of its own. Its name is read ahead, so that its node is made at the
  // size of its kind and the tag is built in place; where the name as built
  // says otherwise, the tag moves to a node of the other kind.
  ParseStatus start_tag(GrammarMatch m) {
    SlotList slots;
    ArenaList<ast::Token> introduced;
    const bool void_ahead = is_void_element(start_tag_name_ahead(m));
    // Whether the tag as built is a void element's. Its name is the text of
    // the match read ahead, taken from the root: the same bytes, unless
    // foreign spans were masked in the text that the grammar read.
    const auto is_void = [&](const ast::HtmlStartTag& tag) {
      return context_.foreign_spans->empty() ? void_ahead : is_void_element(tag.name_text());
    };
    if (void_ahead) [[unlikely]] {
      Box<ast::Node> box = new_node<ast::NodeSelfClosing>(records_);
      ast::HtmlStartTag& tag = ast::get<ast::NodeSelfClosing>(*box).start_tag;
      ZELVO_TRY_VOID(build_start_tag(m, context_, depth(), false, {tag, introduced, slots, records_}));
      if (is_void(tag)) [[likely]] {
        return void_element(std::move(box), introduced, std::move(slots));
      }
      OpenElement open{new_node_with_body(records_), std::move(slots)};
      open.with_body().start_tag = std::move(tag);
      return open_element(std::move(open), introduced);
    }
    OpenElement open{new_node_with_body(records_), {}};
    ast::HtmlStartTag& tag = open.with_body().start_tag;
    ZELVO_TRY_VOID(build_start_tag(m, context_, depth(), false, {tag, introduced, open.slots, records_}));
    if (!is_void(tag)) [[likely]] {
      return open_element(std::move(open), introduced);
    }
    Box<ast::Node> box = new_node<ast::NodeSelfClosing>(records_);
    ast::get<ast::NodeSelfClosing>(*box).start_tag = std::move(tag);
    return void_element(std::move(box), introduced, std::move(open.slots));
  }

  // A void element's node, its start tag built.
  ParseStatus void_element(Box<ast::Node> box, ArenaList<ast::Token>& introduced,
                           SlotList slots) {
    ast::NodeSelfClosing& element = ast::get<ast::NodeSelfClosing>(*box);
    if (!introduced.empty()) element.extras.make_in(records_);
    element.set_introduced_variables(std::move(introduced));
    gather_void_element(element, store_, records_);
    note_scope(*box);
    return validate(std::move(box), std::move(slots));
  }

  // Opens the element of `open`, its start tag built.
  [[gnu::always_inline]] ParseStatus open_element(OpenElement&& open,
                                                  ArenaList<ast::Token>& introduced) {
    ast::NodeWithBody& node = open.with_body();
    if (!introduced.empty()) node.make_extras_in(records_);
    node.set_introduced_variables(std::move(introduced));
    if (depth_ + stack_.size() >= kMaxElementDepth) {
      const ast::Token& t = node.start_tag.token;
      return fail(root_range_error(
          context_.root(), t.start_index, t.end_index,
          "Tag '<" + std::string(node.start_tag.name_text()) +
              ">' is nested too deeply: a template may nest at most " +
              std::to_string(kMaxElementDepth) + " elements."));
    }
    scope_parents_.push_back(note_scope(*open.node));
    stack_.push_back(std::move(open));
    if (staging_.size() <= stack_.size()) {
      // A level's first siblings go in the scratch when there is one (a
      // list that outgrows its room there moves to the heap).
      if (scratch_ != nullptr) {
        staging_.push_back(ast::ElementList::with_room(*scratch_, kUsualSiblings));
      } else {
        staging_.emplace_back().reserve(kUsualSiblings);
      }
    }
    if (used_staging_.size() <= stack_.size()) {
      if (scratch_ != nullptr) {
        used_staging_.push_back(ArenaList<ast::TokenList>::with_room(*scratch_, kUsualSiblings));
      } else {
        used_staging_.emplace_back().reserve(kUsualSiblings);
      }
    }
    return {};
  }

  // `m` is the whole tag, `end` its end tag.
  ParseStatus end_tag(GrammarMatch m, GrammarMatch end_match) {
    ast::HtmlEndTag end;
    ZELVO_TRY_VOID(build_end_tag(end_match, context_, end, records_));
    if (stack_.empty()) {
      return fail(match_error(context_, m, "Unexpected closing tag '</" + std::string(end.name_text()) +
                                               ">': no matching opening tag"));
    }
    std::string_view open_name = stack_.back().start_tag().name_text();
    if (!ascii::iequals(open_name, end.name_text())) {
      return fail(match_error(context_, m, "Mismatched tags: expected closing tag '</" + std::string(open_name) +
                                               ">', found '</" + std::string(end.name_text()) + ">'"));
    }
    OpenElement open = std::move(stack_.back());
    ast::NodeWithBody& node = open.with_body();
    node.body.elements = take_elements(stack_.size());
    node.body.used_variables = take_used(stack_.size());
    node.body.settle_extras(records_);
    stack_.pop_back();
    scope_parents_.pop_back();
    node.end_tag = std::move(end);
    gather_node_with_body(node, store_, records_);
    return validate(std::move(open.node), std::move(open.slots), open.fills_in_reach);
  }

  static constexpr std::size_t kUsualDepth = 16, kUsualSiblings = 16;
  // A page's text per used variable in its store (about 33 bytes on the
  // benchmark's pages): its store starts with room for that many.
  static constexpr std::size_t kBytesPerUse = 32;

  const ParserContext& context_;
  std::size_t depth_;
  // The first failure among the top-level template comments and among the
  // other elements (after which no more elements are built).
  ParseStatus comments_status_;
  ParseStatus elements_status_;
  std::vector<ast::Comment> template_comments_;
  Arena* records_;  // where the nodes and expressions go (null: the heap)
  Arena* scratch_;  // room for the lists of open levels below the root (null: the heap)
  ast::Template root_;
  bool root_has_fill_ = false;
  bool root_fills_in_reach_ = false;
  bool used_pass_changes_ = false;  // see changes_in_used_pass
  std::pmr::vector<OpenElement> stack_;
  std::pmr::vector<ast::ElementList> staging_;  // by level, root first
  // The nodes the closing scope check looks at, and for each open element the
  // nearest of them at or around it (see note_scope).
  std::pmr::vector<ScopedNode> scoped_;
  std::pmr::vector<std::ptrdiff_t> scope_parents_;
  std::pmr::vector<ArenaList<ast::TokenList>> used_staging_;  // by level, root first
  TokenStore store_;  // in the tree's arena when it has one, growing in `lists` until placed
};

}  // namespace

void append_copies(std::vector<ast::Token>& to, std::span<const ast::Token> from) {
  if (from.empty()) return;
  to.insert(to.end(), from.begin(), from.end());
}

void append_copies(ArenaList<ast::Comment>& to, std::span<const ast::Comment> from) {
  if (from.empty()) return;
  to.insert(to.end(), from.begin(), from.end());
}

Error token_error(const ParserContext& context, const ast::Token& token,
                  std::string message) {
  return root_range_error(context.root(), token.start_index, token.end_index, std::move(message));
}

ParseResult<ast::Template> build_element_tree(std::string_view input, const ParserContext& context,
                                              std::size_t depth, Arena* records, Arena* scratch,
                                              std::pmr::memory_resource* lists) {
  if (input.empty()) return ast::Template{};
  ZELVO_TRY(std::optional<std::string> masked,
            mask_foreign_spans(context, context.source_offset, input));
  std::string_view text = masked ? std::string_view(*masked) : input;
  // The walk builds each element as soon as the grammar has matched it; a
  // grammar failure later in the text still wins over what the walk found.
  ElementWalk walk(context, depth, records, scratch,
                   lists != nullptr ? lists : std::pmr::new_delete_resource(), text.size());
  auto run = grammar::grammar_parse_elements(text, walk);
  if (!run.ok()) {
    return fail(grammar::relocate_grammar_error(
        context.root(), context.source_offset, run.error(),
        "Failed to parse template: " + grammar::grammar_error_message(run.error())));
  }
  return walk.finish();
}

ParseResult<ast::Template> build_tree(std::string_view input, const ParserContext& context,
                                      const ParseMemory* memory) {
  // The records of a page take several times its size: the first block is
  // sized from the input, the later ones double up to 64 KiB, a size that
  // the heap serves and takes back for the next tree (a larger block would
  // be a mapping of its own, made and unmade by every parse). With kept
  // memory that knows how much the last tree took per byte, the first two
  // blocks are sized to hold the expected records with a little room, and a
  // shortfall is met by small blocks doubling from kSmallestBlock.
  constexpr std::size_t kFirstBlockPerByte = 4, kSmallestBlock = 2048,
                        kLargestBlock = 64 * 1024;
  std::size_t first =
      std::clamp(input.size() * kFirstBlockPerByte, kSmallestBlock, kLargestBlock);
  std::size_t second = 0;
  if (const std::size_t expected = memory != nullptr ? memory->expected_record_bytes(input.size()) : 0;
      expected != 0) {
    const std::size_t want = expected + expected / 32 + 256;
    first = std::clamp(want, kSmallestBlock, kLargestBlock);
    second = want > first ? std::clamp(want - first, kSmallestBlock, kLargestBlock) : kSmallestBlock;
  }
  auto storage = memory != nullptr
                     ? std::make_shared<ast::TreeStorage>(first, kLargestBlock, memory->tree_blocks(), second)
                     : std::make_shared<ast::TreeStorage>(first, kLargestBlock);
  storage->text = context.root_source;
  // The root's text (unless the tree views the caller's) and its line index.
  const std::string_view root = context.root();
  storage->root_text = root;
  storage->lines = &context.root_source->lines();
  storage->text_bytes = (context.root_source->owns_text() ? root.size() : 0) +
                        context.root_source->lines().table_bytes();
  if (context.root_source->in_reused_block()) storage->text_reused = storage->text_bytes;
  // The walk's lists of the elements and used variables of each open level
  // below the root take their first room here instead of a heap block each (a
  // page's walk; a template in an attribute value has no such scratch).
  alignas(std::max_align_t) std::byte scratch_block[8192];
  Arena scratch(scratch_block, sizeof scratch_block);
  // The walk's own lists, and the room its store of used variables grows in
  // until it moves into the arena, with room for a usual page of up to 10
  // KiB (past it, the heap's).
  alignas(std::max_align_t) std::byte lists_block[3072 + 6144];
  std::pmr::monotonic_buffer_resource lists(lists_block, sizeof lists_block);
  // A foreign part holds its provider's name, which a long name keeps on the heap.
  for (const ast::ForeignSpan& s : *context.foreign_spans) {
    if (ast::text_on_heap(s.provider.size())) context.records_outside_arena = true;
  }
  ZELVO_TRY(ast::Template tree,
            build_element_tree(input, context, 0, &storage->records, &scratch, &lists));
  if (memory != nullptr) memory->note_record_bytes(input.size(), storage->records.bytes_in_use());
  storage->self_contained = !context.records_outside_arena;
  tree.set_text_owner(std::move(storage));
  return tree;
}

ParseResult<ast::Template> parse_nested_template(const ast::Token& value,
                                                 const ParserContext& context, std::size_t depth) {
  ParserContext nested = grammar::nested_parser_context(context, value);
  auto tree = build_element_tree(value.content, nested, depth);
  // What the attribute takes of the nested tree may be such a record.
  if (nested.records_outside_arena) context.records_outside_arena = true;
  return tree;
}

}  // namespace zelvo::parser::detail
