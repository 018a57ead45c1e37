/*
 * Turns a parsed template into flat tables describing what its layout must preserve, and prints
 * those tables for reports. `project_document` runs a `Builder` over the tree and then adds the
 * document's comments, while `build_contract_projection` parses the text first. The `Builder`
 * keeps a stack of open bodies: `step` claims elements until it meets a node with a body, and
 * `finish` sorts the claims, checks that nothing but whitespace lies between them and judges each
 * gap. The first failing check ends the build with a `ProjectionError`. Printing goes through
 * `Listing`, whose open and close calls must pair up.
 */
#include "template_format/contract_projection.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <unordered_set>

#include "common/sorting.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "expression_lang/language.h"
#include "template_ast/debug_text.h"
#include "template_format/layout.h"
#include "template_format/python_regions.h"
#include "template_format/value_projection.h"
#include "template_parser/parser.h"

namespace zelvo::template_format {
namespace {

// ---- the debug listing -----------------------------------------------------------------
//
// Records, variants with one value, lists and pairs, in one line
// (`Name { a: 1, b: [] }`) or one field or element per line, indented four
// spaces deeper than its record. The writer is driven by open and close calls,
// so a deep projection can be written from a work list.
class Listing {
 public:
  // The default limit is the largest size value, so a listing made without one never reports
  // itself full.
  Listing(std::string& out, bool pretty, std::size_t limit = std::string::npos)
      : out_(out), pretty_(pretty), limit_(limit) {}

  // True once the text has reached its limit: the writer may stop early.
  bool full() const { return out_.size() >= limit_; }

  // A field of the current record: `name: ` then its value.
  void field(std::string_view name) {
    // Counts as an entry of the open record, so a record must have been opened; the value that
    // follows is written without a further separator.
    separate();
    out_ += name;
    out_ += ": ";
  }
  // An element of the current list or the value of the current variant.
  void element() { separate(); }

  void open_record(std::string_view name) { open(name, " {", Open::Record); }
  void open_variant(std::string_view name) { open(name, "(", Open::Variant); }
  void open_list() { open("", "[", Open::List); }
  void open_pair() { open("", "(", Open::Pair); }

  // A frame that received no entry closes directly, giving `[]` or `Name {}` in both styles.
  // Otherwise the pretty style ends the last entry with a comma and puts the closer on its own
  // line, at the depth left after the pop. The compact style adds a space for records only, as in
  // `Name { a: 1 }` against `[1, 2]`.
  void close() {
    Frame f = frames_.back();
    frames_.pop_back();
    if (pretty_ && f.count > 0) {
      out_ += ",\n";
      indent(frames_.size());
    } else if (f.kind == Open::Record && f.count > 0) {
      out_ += ' ';
    }
    out_ += f.kind == Open::Record ? "}" : f.kind == Open::List ? "]" : ")";
  }

  // Scalars.
  void text(std::string_view s) { ast::write_debug(out_, s); }
  void character(char32_t c) { ast::write_debug(out_, c); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void word(std::string_view w) { out_ += w; }

  // `None`, or `Some(` `text` `)`.
  template <class Text>
  void optional_text(const std::optional<Text>& s) {
    if (!s) {
      word("None");
      return;
    }
    open_variant("Some");
    element();
    text(*s);
    close();
  }
  // A list of texts.
  template <class Text>
  void text_list(const std::vector<Text>& items) {
    // Each text needs its own `element` call, since `text` writes the bare scalar and no
    // separator.
    open_list();
    for (const Text& s : items) {
      element();
      text(s);
    }
    close();
  }

 private:
  enum class Open : std::uint8_t { Record, Variant, List, Pair };
  // `count` is the number of entries so far; it decides whether a separator is due and whether the
  // frame closes as empty.
  struct Frame {
    Open kind;
    std::size_t count;
  };

  // Writes no separator itself. The caller has already called `field` or `element` in the
  // enclosing frame, and the outermost value has no frame to separate in.
  void open(std::string_view name, std::string_view opener, Open kind) {
    out_ += name;
    out_ += opener;
    frames_.push_back({kind, 0});
  }
  // Reads the top frame, so it may only run between an open and its close. The pretty style writes
  // the comma of the previous entry here, before the line break, and leaves the last comma to
  // `close`. In the compact style the first list entry gets nothing, the first record field a
  // space and later entries a comma and a space.
  void separate() {
    Frame& f = frames_.back();
    if (pretty_) {
      if (f.count > 0) out_ += ',';
      out_ += '\n';
      indent(frames_.size());
    } else if (f.count > 0) {
      out_ += ", ";
    } else if (f.kind == Open::Record) {
      out_ += ' ';
    }
    ++f.count;
  }
  void indent(std::size_t depth) { out_.append(depth * 4, ' '); }

  std::string& out_;
  bool pretty_;
  std::size_t limit_;
  std::vector<Frame> frames_;
};

std::string_view attr_kind_name(ast::HtmlAttrKind k) {
  switch (k) {
    case ast::HtmlAttrKind::Static: return "Static";
    case ast::HtmlAttrKind::Expression: return "Expression";
    case ast::HtmlAttrKind::Template: return "Template";
    case ast::HtmlAttrKind::Meta: return "Meta";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "Static";
}

std::string_view comment_kind_name(CommentKind k) {
  switch (k) {
    case CommentKind::Template: return "Template";
    case CommentKind::Html: return "Html";
    case CommentKind::Python: return "Python";
  }
  return "Template";
}

// Declared ahead because the two functions call each other: a template value holds a whole
// document, which is written in place. Nesting through attribute values therefore uses the call
// stack, unlike nesting through bodies.
void write_document(Listing& w, const DocumentProjection& doc);

void write_python(Listing& w, const PythonValue& v) {
  w.open_record("Python");
  w.field("syntax");
  w.text(v.syntax);
  w.field("comments");
  w.text_list(v.comments);
  w.close();
}

void write_value(Listing& w, const AttrValueProjection& value) {
  // A missing value prints the same word as an empty optional, while an empty exact value prints
  // as `Exact("")`, so the two stay distinct.
  if (std::holds_alternative<NoValue>(value)) {
    w.word("None");
  } else if (const auto* v = std::get_if<ExactValue>(&value)) {
    w.open_variant("Exact");
    w.element();
    w.text(v->text);
    w.close();
  } else if (const auto* v = std::get_if<TemplateValue>(&value)) {
    w.open_record("Template");
    w.field("prefix");
    w.text(v->prefix);
    w.field("document");
    write_document(w, *v->document);
    w.field("suffix");
    w.text(v->suffix);
    w.close();
  } else if (const auto* v = std::get_if<PythonValueRef>(&value)) {
    write_python(w, **v);
  } else if (const auto* v = std::get_if<FillDataValue>(&value)) {
    w.open_record("FillData");
    w.field("whole");
    w.optional_text(v->whole);
    w.field("fields");
    w.open_list();
    // Fields are written in stored order as (source, target) pairs; no sorting happens here.
    for (const auto& [source, target] : v->fields) {
      w.element();
      w.open_pair();
      w.element();
      w.text(source);
      w.element();
      w.text(target);
      w.close();
    }
    w.close();
    w.field("rest");
    w.optional_text(v->rest);
    w.close();
  }
}

void write_start_tag(Listing& w, const DocumentProjection& doc, const StartTagProjection& tag) {
  w.open_record("StartTagProjection");
  w.field("name");
  w.text(tag.name);
  w.field("attrs");
  w.open_list();
  // Attributes live in one table of the document and the tag only refers to its part of it, so the
  // matching `doc` has to be passed along.
  for (const AttrProjection& a : doc.attrs_of(tag)) {
    w.element();
    w.open_record("AttrProjection");
    w.field("key");
    w.text(a.key);
    w.field("kind");
    w.word(attr_kind_name(a.kind));
    w.field("quote_char");
    if (a.quote_char) {
      w.open_variant("Some");
      w.element();
      w.character(*a.quote_char);
      w.close();
    } else {
      w.word("None");
    }
    w.field("value");
    write_value(w, a.value);
    w.close();
  }
  w.close();
  w.field("item_order");
  w.open_list();
  // Lists attributes and comments together in their stored order, which the attribute list alone
  // cannot show.
  for (const StartTagItem& item : doc.items_of(tag)) {
    w.element();
    w.open_variant(item.kind == StartTagItem::Kind::Attr ? "Attr" : "Comment");
    w.element();
    w.text(item.text);
    w.close();
  }
  w.close();
  w.field("is_self_closing");
  w.boolean(tag.is_self_closing);
  w.field("foreign_source");
  w.optional_text(tag.foreign_source);
  w.close();
}

void write_end_tag(Listing& w, const std::optional<EndTagProjection>& end) {
  if (!end) {
    w.word("None");
    return;
  }
  w.open_variant("Some");
  w.element();
  w.open_record("EndTagProjection");
  w.field("name");
  w.text(end->name);
  w.field("source");
  w.text(end->source);
  w.field("comments");
  w.text_list(end->comments);
  w.close();
  w.close();
}

void write_gaps(Listing& w, std::span<const GapLayout> gaps) {
  w.open_list();
  for (const GapLayout& g : gaps) {
    w.element();
    // A structural gap prints no text, so two documents whose whitespace differs only in such gaps
    // give the same listing.
    if (g.kind == GapLayout::Kind::Structural) {
      w.word("Structural");
    } else {
      w.open_variant("Exact");
      w.element();
      w.text(g.text);
      w.close();
    }
  }
  w.close();
}

// Writes the bodies from a work list: a frame is a body and its next item.
// Entering a node's body leaves the node's record open; finishing the body
// closes it.
void write_document(Listing& w, const DocumentProjection& doc) {
  w.open_record("DocumentProjection");
  w.field("body");
  struct Frame {
    std::uint32_t body;
    std::size_t next;
  };
  std::vector<Frame> stack;
  // Opens two levels, the body record and its item list, which the end of the body closes again in
  // reverse order.
  const auto enter = [&](std::uint32_t body) {
    w.open_record("BodyProjection");
    w.field("items");
    w.open_list();
    stack.push_back({body, 0});
  };
  // Body 0 is the outermost one; the other bodies are reached through the nodes that own them.
  enter(0);
  while (!stack.empty()) {
    // Leaves the open records unclosed, which is fine for a listing that gets cut anyway. The test
    // runs once per item or finished body, so the text can run past the limit by one long item.
    if (w.full()) return;
    Frame& f = stack.back();
    const BodyProjection& body = doc.bodies[f.body];
    const std::span<const BodyItem> items = doc.items_of(body);
    if (f.next == items.size()) {
      w.close();  // items
      w.field("gaps");
      write_gaps(w, doc.gaps_of(body));
      w.close();  // BodyProjection
      stack.pop_back();
      // Only a nested body was entered from a node, so only then are there three levels of that
      // node left to close.
      if (!stack.empty()) {
        w.close();  // Some
        w.close();  // NodeProjection
        w.close();  // Node
      }
      continue;
    }
    // The index moves on before the item is written, so that a body resumed after a nested one
    // goes on with the following item.
    const BodyItem& item = items[f.next++];
    w.element();
    switch (item.kind) {
      case BodyItem::Kind::Node: {
        const NodeProjection& node = doc.nodes[item.node];
        w.open_variant("Node");
        w.element();
        w.open_record("NodeProjection");
        w.field("start_tag");
        write_start_tag(w, doc, node.start_tag);
        w.field("end_tag");
        write_end_tag(w, node.end_tag);
        w.field("body");
        if (node.body) {
          w.open_variant("Some");
          w.element();
          enter(*node.body);  // may move `f`
          // Skips the closes below; they happen when the nested body is finished.
          continue;
        }
        w.word("None");
        w.close();
        w.close();
        break;
      }
      case BodyItem::Kind::Expr:
      case BodyItem::Kind::Text:
      case BodyItem::Kind::TemplateComment:
        w.open_variant(item.kind == BodyItem::Kind::Expr   ? "Expr"
                       : item.kind == BodyItem::Kind::Text ? "Text"
                                                           : "TemplateComment");
        w.element();
        w.text(item.text);
        w.close();
        break;
    }
  }
  // Comes after the whole tree: the loop ends with just the document record open, so this is its
  // second field.
  w.field("comments");
  w.open_list();
  for (const CommentProjection& c : doc.comments) {
    w.element();
    w.open_record("CommentProjection");
    w.field("kind");
    w.word(comment_kind_name(c.kind));
    w.field("content");
    w.text(c.content);
    w.close();
  }
  w.close();
  w.close();
}

// ---- building ---------------------------------------------------------------------------

bool is_template_comment(std::string_view text) { return text.size() >= 2 && text.substr(0, 2) == "{#"; }

// A template comment of the document, once per (start, end, text), sorted by start.
struct TemplateCommentRef {
  std::uint64_t start;
  std::uint64_t end;
  const ast::Comment* comment;
};

std::vector<TemplateCommentRef> document_template_comments(std::span<const ast::Comment> comments) {
  std::vector<TemplateCommentRef> out;
  for (const ast::Comment& c : comments) {
    if (is_template_comment(c.token.content)) out.push_back({c.token.start_index, c.token.end_index, &c});
  }
  // Sorted by (start, end, text) to drop repeats, which keeps the list in
  // order of start as well.
  stable_sort_unless_sorted(out.begin(), out.end(), [](const TemplateCommentRef& a, const TemplateCommentRef& b) {
    // The text takes part so that two comments with the same range but different text are both
    // kept, and lie next to their own repeats for the removal below.
    return std::tie(a.start, a.end) < std::tie(b.start, b.end) ||
           (a.start == b.start && a.end == b.end &&
            std::string_view(a.comment->token.content) < std::string_view(b.comment->token.content));
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const TemplateCommentRef& a, const TemplateCommentRef& b) {
                          return a.start == b.start && a.end == b.end &&
                                 std::string_view(a.comment->token.content) ==
                                     std::string_view(b.comment->token.content);
                        }),
            out.end());
  return out;
}

// An item found in a body, before its final place is known. The range serves for sorting and for
// cutting the gaps; `lead` and `trail` tell how it behaves towards the gap before and after it.
// Only `item` reaches the document.
struct Claimed {
  std::uint64_t start;
  std::uint64_t end;
  FlowKind lead;
  FlowKind trail;
  BodyItem item;
};

// One body being built: its elements, the next one to project and the items
// claimed so far.
struct BodyFrame {
  // An index into the document's bodies rather than a pointer, so it stays valid when that table
  // grows.
  std::uint32_t body = 0;
  // Borrowed from the tree, which has to outlive the build.
  const ast::ElementList* elements = nullptr;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  BodyMode mode = BodyMode::TopLevel;
  std::optional<std::string_view> parent;
  std::vector<ElementLayout> own_layout;  // when there is no layout source
  std::span<const ElementLayout> layout;   // of `own_layout` or of the source
  std::vector<Claimed> claimed;
  // Kept in the frame so that `step` can go on here after a nested body is done.
  std::size_t next = 0;
};

// Projects a tree without recursion, so deep nesting costs heap memory instead of call stack.
// Bodies get their numbers when they are entered, parents before children, but their items and
// gaps are written when they finish, children before parents.
class Builder {
 public:
  Builder(std::string_view source, std::span<const ast::Comment> comments, PythonProjectionMemo& memo,
          BodyLayoutSource* layouts)
      : source_(source), template_comments_(document_template_comments(comments)), memo_(memo), layouts_(layouts) {}

  // Projects the body [start, end) of `elements` and everything inside it
  // into `doc`, as body 0 when `doc` is empty.
  Result<void, ProjectionError> build(DocumentProjection& doc, const ast::ElementList& elements,
                                      std::uint64_t start, std::uint64_t end, BodyMode mode,
                                      std::optional<std::string_view> parent) {
    reserve_tables(doc, elements);
    // The record must exist before `enter`, as its index is taken from the table's last slot.
    doc.bodies.emplace_back();
    ZELVO_TRY_VOID(enter(static_cast<std::uint32_t>(doc.bodies.size() - 1), elements, start, end, mode, parent));
    while (!stack_.empty()) {
      // True means that `step` pushed a nested body, which is now on top and must be completed
      // first. False means that the top body has no elements left.
      ZELVO_TRY(bool entered, step(doc));
      if (entered) continue;
      ZELVO_TRY_VOID(finish(doc, stack_.back()));
      stack_.pop_back();
    }
    return {};
  }

 private:
  // Sizes the tables for every node and body under `elements`, so that
  // filling them never moves the records they already hold.
  void reserve_tables(DocumentProjection& doc, const ast::ElementList& elements) {
    // Starts at one body for the list passed in, which belongs to no node counted here.
    std::size_t nodes = 0, bodies = 1, elements_in = 0, attrs = 0;
    std::vector<const ast::ElementList*>& lists = count_stack_;
    // Also clears whatever an earlier run left behind, so the reused storage needs no separate
    // reset.
    lists.assign(1, &elements);
    while (!lists.empty()) {
      const ast::ElementList* list = lists.back();
      lists.pop_back();
      elements_in += list->size();
      for (const ast::TemplateElement& e : *list) {
        const ast::Node* node = ast::node_of(e);
        if (!node) continue;
        ++nodes;
        if (const ast::NodeWithBody* wb = ast::node_with_body(e)) {
          ++bodies;
          attrs += wb->start_tag.attrs.size();
          lists.push_back(&wb->body.elements);
        } else {
          attrs += ast::get<ast::NodeSelfClosing>(*node).start_tag.attrs.size();
        }
      }
    }
    doc.nodes.reserve(doc.nodes.size() + nodes);
    doc.bodies.reserve(doc.bodies.size() + bodies);
    // The rest only saves growing: a body's items are at most its elements
    // and comments, its gaps one more.
    doc.items.reserve(doc.items.size() + elements_in);
    // A body with n items has n + 1 gaps, so the sum over all bodies is the items plus one per
    // body. Three elements spread over two bodies give at most 3 + 2 = 5 gaps when there are no
    // comments.
    doc.gaps.reserve(doc.gaps.size() + elements_in + bodies);
    doc.attrs.reserve(doc.attrs.size() + attrs);
    doc.start_tag_items.reserve(doc.start_tag_items.size() + attrs);
  }

  Result<void, ProjectionError> enter(std::uint32_t body, const ast::ElementList& elements,
                                      std::uint64_t start, std::uint64_t end, BodyMode mode,
                                      std::optional<std::string_view> parent) {
    // Both ends are tested before a frame exists, so a body that fails here leaves nothing on the
    // stack.
    if (start > end || !utf8::is_boundary(source_, start) || !utf8::is_boundary(source_, end)) {
      ProjectionError e;
      e.kind = ProjectionError::Kind::InvalidSpan;
      e.what = "body";
      e.start = start;
      e.end = end;
      e.source_length = source_.size();
      return fail(std::move(e));
    }
    BodyFrame f;
    f.body = body;
    f.elements = &elements;
    f.start = start;
    f.end = end;
    f.mode = mode;
    f.parent = parent;
    // Takes over the list of a finished body, which was emptied but keeps its capacity, so
    // siblings do not allocate anew.
    if (!claimed_pool_.empty()) {
      f.claimed = std::move(claimed_pool_.back());
      claimed_pool_.pop_back();
    }
    // A layout source, when given, answers for each body; without one the classification is done
    // here and stored in the frame. Either way `step` needs one entry per element, in the same
    // order.
    if (layouts_) {
      f.layout = layouts_->body_layouts(elements, parent);
    } else {
      classify_layout(elements, parent, control_bodies_, f.own_layout);
      f.layout = f.own_layout;  // the storage moves with the frame
    }
    stack_.push_back(std::move(f));
    return {};
  }

  // Projects the elements of the top frame up to the first node with a body,
  // whose body it then enters (true), or to the end (false).
  ProjectionResult<bool> step(DocumentProjection& doc) {
    BodyFrame& f = stack_.back();
    const ast::ElementList& elements = *f.elements;
    while (f.next < elements.size()) {
      const std::size_t i = f.next++;
      const ast::TemplateElement& e = elements[i];
      const auto [start, end] = element_span(e);
      const FlowKind lead = f.layout[i].lead;
      const FlowKind trail = f.layout[i].trail;
      if (const ast::Text* t = ast::payload<ast::Text>(e)) {
        ZELVO_TRY(const std::string_view text, checked_text(source_, t->token, "text"));
        // Blank text is not claimed and so becomes part of a gap, where `finish` decides whether
        // it is free or has to stay exact.
        if (std::all_of(text.begin(), text.end(), is_layout_space)) continue;
        f.claimed.push_back({start, end, lead, trail, {BodyItem::Kind::Text, 0, text}});
      } else if (const ast::ForeignSourcePart* p = ast::payload<ast::ForeignSourcePart>(e)) {
        ZELVO_TRY(const std::string_view text, checked_text(source_, p->token, "foreign source"));
        // Foreign source is claimed as text even when it is blank: there is no whitespace test
        // here, so it always separates two gaps.
        f.claimed.push_back({start, end, lead, trail, {BodyItem::Kind::Text, 0, text}});
      } else if (const ast::Expr* x = ast::payload<ast::Expr>(e)) {
        ZELVO_TRY_VOID(check_token(source_, x->token, "expression"));
        ZELVO_TRY(const std::string_view value, checked_text(source_, x->value, "expression value"));
        // The item carries the line made from the expression, not its source, so two spellings
        // with the same line project alike. The memo hands out a pointer to a line it owns.
        ZELVO_TRY(const std::string* line, memo_.line(without_closing_indent(value), kTemplateExpression));
        f.claimed.push_back({start, end, lead, trail, {BodyItem::Kind::Expr, 0, *line}});
      } else {
        const ast::Node& n = *ast::node_of(e);
        const ast::HtmlStartTag& tag = ast::visit([](const auto& v) -> const ast::HtmlStartTag& { return v.start_tag; }, n);
        ZELVO_TRY(StartTagProjection start_tag, project_start_tag(source_, tag, memo_, doc));
        // Read right before the push in either branch, so it is the slot the node is about to
        // take.
        const auto node_index = static_cast<std::uint32_t>(doc.nodes.size());
        const auto* wb = ast::get_if<ast::NodeWithBody>(&n);
        if (!wb) {
          // Without a body there is no end tag either, and both stay empty. No frame is pushed, so
          // the loop simply goes on with the next sibling.
          doc.nodes.push_back({std::move(start_tag), std::nullopt, std::nullopt});
          f.claimed.push_back({start, end, lead, trail, {BodyItem::Kind::Node, node_index, {}}});
          continue;
        }
        ZELVO_TRY(EndTagProjection end_tag, project_end_tag(wb->end_tag));
        // The index is the table size before the new record is added: the outermost body is 0, the
        // first nested one 1, and so on in order of entry.
        const auto body_index = static_cast<std::uint32_t>(doc.bodies.size());
        doc.nodes.push_back({std::move(start_tag), std::move(end_tag), body_index});
        doc.bodies.emplace_back();
        // Claimed in the parent before descending, because the reference to the parent's frame may
        // dangle once another frame has been pushed.
        f.claimed.push_back({start, end, lead, trail, {BodyItem::Kind::Node, node_index, {}}});
        // `f` is not used after this: entering may move the frames.
        const std::string_view name = doc.nodes.back().start_tag.name;
        // The body lies between the tags. For `<b>hi</b>` the start tag is [0, 3) and the end tag
        // [5, 9), which leaves [3, 5).
        ZELVO_TRY_VOID(enter(body_index, wb->body.elements, tag.token.end_index, wb->end_tag.token.start_index,
                             body_mode(name), name));
        return true;
      }
    }
    return false;
  }

  ProjectionResult<EndTagProjection> project_end_tag(const ast::HtmlEndTag& tag) {
    ZELVO_TRY(const std::string_view whole, checked_text(source_, tag.token, "end tag"));
    ZELVO_TRY(const std::string_view name, checked_text(source_, tag.name(), "end tag name"));
    std::vector<const ast::Comment*> comments;
    comments.reserve(tag.comments().size());
    for (const ast::Comment& c : tag.comments()) comments.push_back(&c);
    // Puts the comments in source order through pointers, leaving the tree untouched.
    stable_sort_unless_sorted(comments.begin(), comments.end(), [](const ast::Comment* a, const ast::Comment* b) {
      return a->token.start_index < b->token.start_index;
    });
    EndTagProjection out;
    out.name = name;
    // The whole tag is kept as written, so a change of spacing inside an end tag counts as a
    // change of the projection.
    out.source = whole;
    for (const ast::Comment* c : comments) {
      ZELVO_TRY(const std::string_view comment, checked_text(source_, c->token, "end tag comment"));
      out.comments.push_back(comment);
    }
    return out;
  }

  // The template comments standing directly in the body of `f`: inside its
  // range and inside no element of it. The comments are sorted by start and
  // elements follow one another, so the one element that may hold a comment
  // is the last one starting at or before it; a comment inside an element
  // skips every comment that starts before that element's end, so each body
  // looks only at its own comments and its elements.
  Result<void, ProjectionError> claim_template_comments(BodyFrame& f) {
    // The list covers the whole document; the bisection finds the first comment that starts in
    // this body or later.
    auto it = std::lower_bound(template_comments_.begin(), template_comments_.end(), f.start,
                               [](const TemplateCommentRef& c, std::uint64_t s) { return c.start < s; });
    if (it == template_comments_.end() || it->start >= f.end) return {};  // most bodies hold none
    std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans = comment_spans_;
    // The scratch list is shared by all bodies. That works because it is filled and used within
    // this one call and nothing nested runs in between.
    spans.clear();
    spans.reserve(f.elements->size());
    for (const ast::TemplateElement& e : *f.elements) {
      const SourceRange r = element_span(e);
      spans.emplace_back(r.start, r.end);
    }
    // The quick lookup below is right only for spans sorted by start, so this is tested instead of
    // assumed; otherwise each comment scans all spans.
    const bool in_order = std::is_sorted(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
      return a.first < b.first;
    });
    while (it != template_comments_.end() && it->start < f.end) {
      const TemplateCommentRef& c = *it;
      const auto contains = [&](const std::pair<std::uint64_t, std::uint64_t>& s) {
        // Both ends must lie within the span. A comment that merely overlaps an element is not
        // treated as held by it.
        return s.first <= c.start && c.end <= s.second;
      };
      const std::pair<std::uint64_t, std::uint64_t>* holder = nullptr;
      if (in_order) {
        // Finds the first span that starts after the comment; the one before it is the only
        // candidate. With spans [0, 10) and [12, 30) and a comment [15, 20), that is [12, 30),
        // which contains it, and the search resumes at offset 30.
        auto e = std::upper_bound(spans.begin(), spans.end(), c.start,
                                  [](std::uint64_t s, const auto& span) { return s < span.first; });
        if (e != spans.begin() && contains(*std::prev(e))) holder = &*std::prev(e);
      } else {
        auto e = std::find_if(spans.begin(), spans.end(), contains);
        if (e != spans.end()) holder = &*e;
      }
      if (holder) {
        const std::uint64_t skip_to = holder->second;
        // Starting at `it + 1` makes sure that each round moves forward, whatever the holder's end
        // is.
        it = std::lower_bound(it + 1, template_comments_.end(), skip_to,
                              [](const TemplateCommentRef& r, std::uint64_t s) { return r.start < s; });
        continue;
      }
      // A comment that runs past the end of the body is not claimed.
      if (c.end <= f.end) {
        ZELVO_TRY(const std::string_view comment, checked_text(source_, c.comment->token, "template comment"));
        // With `Ignorable` on both sides the comment splits the whitespace into two gaps without
        // affecting how either is judged.
        f.claimed.push_back({c.start, c.end, FlowKind::Ignorable, FlowKind::Ignorable,
                             {BodyItem::Kind::TemplateComment, 0, comment}});
      }
      ++it;
    }
    return {};
  }

  Result<void, ProjectionError> finish(DocumentProjection& doc, BodyFrame& f) {
    // Has to run before the sort, since it appends comments behind the elements already claimed.
    ZELVO_TRY_VOID(claim_template_comments(f));
    std::vector<Claimed>& items = f.claimed;
    stable_sort_unless_sorted(items.begin(), items.end(), [](const Claimed& a, const Claimed& b) {
      return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    std::uint64_t running = f.start;
    for (const Claimed& c : items) {
      // Each item must begin at or after the end of the one before and stay in the body. With [0,
      // 5) followed by [4, 8), the second start 4 is less than 5 and the build fails. The gap
      // lengths below rely on this: an overlap would make their subtraction wrap.
      if (c.start < running || c.end > f.end) {
        ProjectionError e;
        e.kind = ProjectionError::Kind::ItemsOverlap;
        e.start = c.start;
        return fail(std::move(e));
      }
      running = c.end;
    }

    const std::size_t n = items.size();
    // prev_trail[i]: the trail of the nearest item before gap i that takes part
    // in layout on both sides; next_lead[i]: the lead of the nearest item at or
    // after i whose lead takes part.
    std::vector<std::optional<FlowKind>>& prev_trail = prev_trail_;
    std::vector<std::optional<FlowKind>>& next_lead = next_lead_;
    // Index 0 of `prev_trail` and index n of `next_lead` stay empty, standing for the edges of the
    // body.
    prev_trail.assign(n + 1, std::nullopt);
    next_lead.assign(n + 1, std::nullopt);
    for (std::size_t i = 1; i <= n; ++i) {
      const Claimed& c = items[i - 1];
      // An ignorable item hands on the value from before it. For a block, a comment and a block,
      // `prev_trail` is none, Block, Block, Block, so the gap after the comment still sees the
      // first block.
      prev_trail[i] = (c.lead != FlowKind::Ignorable && c.trail != FlowKind::Ignorable) ? std::optional(c.trail)
                                                                                        : prev_trail[i - 1];
    }
    for (std::size_t i = n; i-- > 0;) {
      // Filled from the back for the same reason. In that example `next_lead` is Block, Block,
      // Block, none, which makes both gaps around the comment lie between blocks.
      next_lead[i] = items[i].lead != FlowKind::Ignorable ? std::optional(items[i].lead) : next_lead[i + 1];
    }
    // One inline item is enough to keep every gap of the body exact, even a gap between two blocks
    // elsewhere in it. Items with an ignorable lead do not count.
    const bool inline_body = std::any_of(items.begin(), items.end(), [](const Claimed& c) {
      return c.lead != FlowKind::Ignorable && (c.lead == FlowKind::Inline || c.trail == FlowKind::Inline);
    });

    BodyProjection& body = doc.bodies[f.body];
    // The body's items are appended in one go further down, so a first index and a count describe
    // them. Nested bodies finished earlier, and their runs already lie before this one.
    body.first_item = static_cast<std::uint32_t>(doc.items.size());
    body.item_count = static_cast<std::uint32_t>(n);
    body.first_gap = static_cast<std::uint32_t>(doc.gaps.size());
    // Runs to n inclusive, as there is a gap at both edges. An empty body has exactly one,
    // covering its whole range.
    for (std::size_t i = 0; i <= n; ++i) {
      const std::uint64_t gs = i == 0 ? f.start : items[i - 1].end;
      const std::uint64_t ge = i == n ? f.end : items[i].start;
      if (!utf8::is_boundary(source_, gs) || !utf8::is_boundary(source_, ge)) {
        ProjectionError e;
        e.kind = ProjectionError::Kind::InvalidSpan;
        e.what = "body gap";
        e.start = gs;
        e.end = ge;
        e.source_length = source_.size();
        return fail(std::move(e));
      }
      const std::string_view gap = source_.substr(gs, ge - gs);
      // This is what proves the projection complete: each byte of the body is either in a claimed
      // item or is layout whitespace, so lost content cannot pass unnoticed.
      if (!std::all_of(gap.begin(), gap.end(), is_layout_space)) {
        ProjectionError e;
        e.kind = ProjectionError::Kind::UnclaimedGap;
        e.start = gs;
        e.end = ge;
        return fail(std::move(e));
      }
      bool candidate = false;
      const std::optional<FlowKind> p = prev_trail[i];
      const std::optional<FlowKind> nx = next_lead[i];
      // An empty optional compares unequal to `Block`, so a missing neighbour is never taken for
      // one.
      const bool p_block = p == FlowKind::Block;
      const bool n_block = nx == FlowKind::Block;
      switch (f.mode) {
        // In these two modes no gap becomes a candidate, so all of their whitespace is kept as it
        // stands.
        case BodyMode::Verbatim:
        case BodyMode::InlineContainer:
          break;
        case BodyMode::BlockContainer:
          // Between two participating items both sides must be blocks; at an edge the one side
          // present decides. With neither side present, as in a blank body, `n_block` is false and
          // the gap stays exact.
          candidate = !p ? n_block : !nx ? p_block : (p_block && n_block);
          break;
        case BodyMode::TopLevel:
          // As above, except that an edge gap must also hold some whitespace. A text that begins
          // directly with a block keeps an exact empty gap there, while one that begins with a
          // line break before the block gets a structural gap.
          candidate = !p ? (n_block && !gap.empty()) : !nx ? (p_block && !gap.empty()) : (p_block && n_block);
          break;
      }
      if (candidate && !inline_body) {
        doc.gaps.push_back({GapLayout::Kind::Structural, {}});
      } else {
        // Keeps the text of the gap, so any change to it makes the projections differ.
        doc.gaps.push_back({GapLayout::Kind::Exact, gap});
      }
    }
    for (Claimed& c : items) doc.items.push_back(c.item);
    // The frame's storage serves the next body entered.
    items.clear();
    claimed_pool_.push_back(std::move(items));
    return {};
  }

  std::string_view source_;
  // Sorted once for the whole document; each body bisects in it instead of filtering the comments
  // again.
  std::vector<TemplateCommentRef> template_comments_;
  PythonProjectionMemo& memo_;
  BodyLayoutSource* layouts_;  // of the tree being projected, or null
  // The path from the outermost body to the one being filled. Its frames hold the claims of
  // parents that wait for a nested body.
  std::vector<BodyFrame> stack_;
  ControlBodyCache control_bodies_;  // the flow of control-tag bodies, classified once
  // Scratch reused from body to body: the claimed lists of finished bodies,
  // the element spans of a body holding comments, and the flow kinds around
  // each gap.
  std::vector<std::vector<Claimed>> claimed_pool_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> comment_spans_;
  std::vector<const ast::ElementList*> count_stack_;  // of `reserve_tables`
  std::vector<std::optional<FlowKind>> prev_trail_, next_lead_;
};

struct SeenComment {
  std::uint64_t start;
  std::uint64_t end;
  CommentKind kind;
  std::string_view text;
  friend bool operator==(const SeenComment&, const SeenComment&) = default;
};
struct SeenCommentHash {
  // Mixes in the same four fields that the defaulted equality compares, so equal keys give equal
  // hashes.
  std::size_t operator()(const SeenComment& k) const {
    std::size_t h = std::hash<std::string_view>()(k.text);
    h ^= std::hash<std::uint64_t>()(k.start) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>()(k.end) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ static_cast<std::size_t>(k.kind);
  }
};

}  // namespace

std::string ProjectionError::display() const {
  // Each kind uses only some of the fields: the span kinds read offsets, `Changed` reads the two
  // listings, and the failures from elsewhere pass on `message`.
  switch (kind) {
    case Kind::ParseFailed:
      return "Zelvo parse failed while building the formatter contract projection: " + message;
    case Kind::InvalidSpan:
      return "invalid " + std::string(what) + " span " + std::to_string(start) + ".." + std::to_string(end) +
             " for a " + std::to_string(source_length) + "-byte source";
    case Kind::TokenMismatch:
      return std::string(what) + " span " + std::to_string(start) + ".." + std::to_string(end) +
             " does not match its token content";
    case Kind::ItemsOverlap:
      return "body items overlap or are out of order at byte " + std::to_string(start);
    case Kind::UnclaimedGap:
      return "unclaimed non-whitespace source in body gap " + std::to_string(start) + ".." + std::to_string(end);
    case Kind::Changed:
      return "formatter contract projection changed\nbefore: " + before + "\nafter: " + after;
    case Kind::PythonFailed:
      return "Python projection failed for " + std::string(what) + ": " + message;
  }
  return message;
}

std::string python_value_line(const PythonValue& value) {
  std::string out;
  Listing w(out, false);
  write_python(w, value);
  return out;
}

ProjectionResult<DocumentProjection> build_body_projection(std::string_view source,
                                                           const ast::ElementList& elements,
                                                           std::uint64_t body_start, std::uint64_t body_end,
                                                           BodyMode mode, std::optional<std::string_view> parent,
                                                           std::span<const ast::Comment> comments,
                                                           PythonProjectionMemo* memo, BodyLayoutSource* layouts) {
  DocumentProjection doc;
  // The document shares ownership of a memo made here, so expression lines taken from it live as
  // long as the document. A memo passed in is not held, and its lifetime is the caller's concern.
  if (!memo) {
    doc.own_memo = std::make_shared<PythonProjectionMemo>();
    memo = doc.own_memo.get();
  }
  Builder builder(source, comments, *memo, layouts);
  ZELVO_TRY_VOID(builder.build(doc, elements, body_start, body_end, mode, parent));
  return doc;
}

ProjectionResult<DocumentProjection> project_document(std::string_view text, const ast::Template& tree,
                                                      PythonProjectionMemo* memo, BodyLayoutSource* layouts) {
  // The body spans the whole text, so anything outside the elements that is neither blank nor a
  // template comment fails the build.
  ZELVO_TRY(DocumentProjection doc, build_body_projection(text, tree.elements, 0, text.size(), BodyMode::TopLevel,
                                                          std::nullopt, tree.comments(), memo, layouts));

  std::unordered_set<SeenComment, SeenCommentHash> seen;
  seen.reserve(tree.comments().size());
  for (const ast::Comment& c : tree.comments()) {
    // Runs before the repeat test, so a repeated comment is checked against the text as well.
    ZELVO_TRY(const std::string_view token_text, checked_text(text, c.token, "comment"));
    ZELVO_TRY_VOID(check_token(text, c.value, "comment value"));
    const CommentKind kind = comment_kind(token_text);
    // insert reports false for a comment already seen at the same place with the same kind and
    // text. Equal comments at different places are all kept.
    if (!seen.insert({c.token.start_index, c.token.end_index, kind, token_text}).second) continue;
    std::string_view content = token_text;
    if (kind == CommentKind::Python) {
      // Drops a single `#` before trimming, so `#  note` and `# note` give the same content, while
      // `## x` still keeps its second `#` and gives `# x`.
      if (!content.empty() && content.front() == '#') content.remove_prefix(1);
      content = unicode::trim_white_space(content);
    }
    doc.comments.push_back({kind, content});
  }
  // Ordering by kind and content, with no offsets stored, keeps a comment that only moved from
  // changing this list. Its place in the markup is covered by the body items.
  stable_sort_unless_sorted(doc.comments.begin(), doc.comments.end(), [](const CommentProjection& a, const CommentProjection& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.content < b.content;
  });
  return doc;
}

ProjectionError projection_parse_failed(const Error& e) {
  ProjectionError out;
  out.kind = ProjectionError::Kind::ParseFailed;
  out.message = parse_error_text(e);
  return out;
}

ProjectionResult<DocumentProjection> build_contract_projection(std::string_view text,
                                                               const ast::ParseOptions& options,
                                                               PythonProjectionMemo* memo) {
  // The general parse entry is needed only when the options ask for something: foreign spans, an
  // offset or a root source.
  const bool plain = options.foreign_spans.empty() && options.source_offset == 0 && !options.root_source;
  auto tree = plain ? parser::parse_template_ast(text, lang::language_backend(lang::HostLanguage::Python))
                    : parser::parse_projected_template(text, lang::HostLanguage::Python, nullptr, options);
  if (!tree.ok()) return fail(projection_parse_failed(tree.error()));
  // Passes no layout source, so the `Builder` classifies the bodies itself.
  return project_document(text, *tree, memo);
}

std::string debug_listing(const DocumentProjection& projection, std::size_t limit) {
  std::string out;
  Listing w(out, true, limit);
  write_document(w, projection);
  if (out.size() > limit) {
    // Cut on a character boundary, so that the report stays valid text.
    std::size_t cut = limit;
    while (cut > 0 && !utf8::is_boundary(out, cut)) --cut;
    // With a limit of 100 inside a character that takes bytes 99 to 101, the cut moves back to 99.
    // The note is added after that, so the result can be slightly longer than the limit.
    out.resize(cut);
    out += "\n... (listing cut after " + std::to_string(cut) + " bytes)";
  }
  return out;
}

// The complete projection on one line, without a limit.
std::string debug_line(const DocumentProjection& projection) {
  std::string out;
  Listing w(out, false);
  write_document(w, projection);
  return out;
}

// Does not compare the two itself; the caller has already found them different. Both sides are cut
// at the same limit, so a difference further on does not show in the listings.
ProjectionError projection_changed(const DocumentProjection& a, const DocumentProjection& b) {
  ProjectionError e;
  e.kind = ProjectionError::Kind::Changed;
  e.before = debug_listing(a, kChangedListingLimit);
  e.after = debug_listing(b, kChangedListingLimit);
  return e;
}

}  // namespace zelvo::template_format
