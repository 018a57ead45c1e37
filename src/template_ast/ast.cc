#include "template_ast/ast.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "common/utf8.h"

namespace zelvo::ast {

LineCol Token::line_col(const utf8::LineIndex* lines) const {
  if (has_own_line_col()) return wide()->line_col;
  if (lines == nullptr) return LineCol();
  const utf8::LineCol lc =
      lines->line_col(std::min<std::size_t>(start_index, lines->text().size()));
  return {lc.line, lc.column};
}

TemplateElement::TemplateElement(const TemplateElement& other) {
  switch (other.index()) {
    case kNode:
      set_box(kNode, Box<Node>(std::in_place, *other.get_if<Node>()).release_bits());
      break;
    case kExpr:
      set_box(kExpr, Box<Expr>(std::in_place, *other.get_if<Expr>()).release_bits());
      break;
    case kText:
      new (raw_) Text(*other.get_if<Text>());
      break;
    case kForeign:
      set_box(kForeign, Box<ForeignSourcePart>(std::in_place, *other.get_if<ForeignSourcePart>())
                            .release_bits());
      break;
  }
}

bool operator==(const TemplateElement& a, const TemplateElement& b) {
  if (a.index() != b.index()) return false;
  return a.visit([&](const auto& x) {
    return x == *b.get_if<std::decay_t<decltype(x)>>();
  });
}

// Moving must never fall back to copying when a vector of elements grows.
static_assert(std::is_nothrow_move_constructible_v<TemplateElement>);
static_assert(std::is_nothrow_move_constructible_v<Node>);

namespace {

// Copies the elements of `from` into the empty `to`, body by body: a node with
// a body is copied without its nested elements, which are queued and copied
// when their turn comes (the copied node lives in its own Box, so the queued
// pointer to its body stays valid).
void copy_elements(const ElementList& from, ElementList& to) {
  struct Pending {
    const ElementList* from;
    ElementList* to;
  };
  std::vector<Pending> work{{&from, &to}};
  while (!work.empty()) {
    Pending p = work.back();
    work.pop_back();
    p.to->reserve(p.from->size());
    for (const TemplateElement& e : *p.from) {
      const NodeWithBody* n = node_with_body(e);
      if (n == nullptr) {
        p.to->push_back(e);
        continue;
      }
      Template body(ElementList(), n->body.comments(), n->body.used_variables, n->body.slots());
      Box<Node> copy(std::in_place, std::in_place_type<NodeWithBody>);
      NodeWithBody& c = ast::get<NodeWithBody>(*copy);
      c.start_tag = n->start_tag;
      c.contains_fills = n->contains_fills;
      c.end_tag = n->end_tag;
      c.body = std::move(body);
      c.set_introduced_variables(n->introduced_variables());
      c.set_comments(n->comments());
      // After the body's; a copy, which takes the heap copy of a store in
      // the tree's arena as the body's list did (the node's list is a view).
      const TokenList used = n->used_variables();
      c.set_used_variables(used);
      work.push_back({&n->body.elements, &ast::get<NodeWithBody>(*copy).body.elements});
      p.to->push_back(TemplateElement{std::move(copy)});
    }
  }
}

// Everything of two nodes with a body except the body itself.
bool same_outside_body(const NodeWithBody& a, const NodeWithBody& b) {
  return a.start_tag == b.start_tag && a.end_tag == b.end_tag &&
         a.used_variables() == b.used_variables() &&
         a.introduced_variables() == b.introduced_variables() && a.comments() == b.comments() &&
         a.contains_fills == b.contains_fills && a.body.comments() == b.body.comments() &&
         a.body.used_variables == b.body.used_variables && a.body.slots() == b.body.slots() &&
         a.body.elements.size() == b.body.elements.size();
}

// What a copy of a tree keeps of `owner`: the text alone, since the copy's
// records are its own.
std::shared_ptr<const TreeStorage> share_text(const std::shared_ptr<const TreeStorage>& owner) {
  if (owner == nullptr || owner->records.bytes_reserved() == 0) return owner;
  auto text = std::make_shared<TreeStorage>();
  text->text = owner->text;
  text->root_text = owner->root_text;
  text->lines = owner->lines;
  return text;
}

}  // namespace

Template::Template() = default;

Template::Template(ElementList elements_, ArenaList<Comment> comments_,
                   TokenList used_variables_, ArenaList<StaticNamedSlot> slots_)
    : elements(std::move(elements_)), used_variables(std::move(used_variables_)) {
  if (!comments_.empty()) extras().comments = std::move(comments_);
  if (!slots_.empty()) extras().slots = std::move(slots_);
}

// The node's parts that the extras' word holds stay with `other` (see
// Template).
Template::Template(const Template& other) : used_variables(other.used_variables) {
  if (const TemplateExtras* e = other.extras_.own()) {
    TemplateExtras& mine = extras();
    mine.comments = e->comments;
    mine.slots = e->slots;
    mine.text_owner = share_text(e->text_owner);
  }
  copy_elements(other.elements, elements);
}

Template::Template(Template&& other) noexcept
    : elements(std::move(other.elements)), used_variables(std::move(other.used_variables)) {
  extras_.take_own_from(other.extras_);
}

Template& Template::operator=(const Template& other) {
  if (this != &other) *this = Template(other);
  return *this;
}

// Not member by member: the extras, declared first, hold the arena of the
// elements, which must go before it (the destructor's order). The node's
// parts stay where they were, on both sides.
Template& Template::operator=(Template&& other) noexcept {
  if (this != &other) {
    Rare<NodeExtras> node_parts = extras_.take_node_parts();
    this->~Template();
    new (this) Template(std::move(other));
    extras_.put_node_parts(std::move(node_parts));
  }
  return *this;
}

// Destruction allocates nothing (it runs where an exception cannot leave, and
// may run because memory ran out) and never recurses more than one level: no
// node is destroyed while its body still holds elements.
//
// The elements still to destroy form a stack of lists made from the tree's own
// storage. `todo` is the list at hand; `resume` is a node whose body holds what
// is left of the list that was at hand before, with the previous `resume` as
// its last element when there is one (`parked` counts them). A node found with
// a non-empty body gives its elements to `todo` and takes the rest of the old
// list in their place: that list has just lost an element, so parking the
// previous `resume` in it cannot reallocate.
Template::~Template() {
  ElementList todo = std::move(elements);
  std::optional<TemplateElement> resume;
  std::size_t parked = 0;
  for (;;) {
    while (!todo.empty()) {
      TemplateElement e = std::move(todo.back());
      todo.pop_back();
      NodeWithBody* n = node_with_body(e);
      if (n == nullptr || n->body.elements.empty()) continue;
      ElementList inner = std::move(n->body.elements);
      if (resume) {
        todo.push_back(std::move(*resume));
        ++parked;
      }
      n->body.elements = std::move(todo);
      resume = std::move(e);
      todo = std::move(inner);
    }
    if (!resume) return;
    TemplateElement done = std::move(*resume);
    todo = std::move(node_with_body(done)->body.elements);
    if (parked > 0) {
      --parked;
      resume = std::move(todo.back());
      todo.pop_back();
    } else {
      resume.reset();
    }
  }
}

void Template::leave_records_to_arena() noexcept {
  const TreeStorage* s = text_owner().get();
  if (s != nullptr && s->self_contained) elements.leave_to_arena();
}

bool operator==(const Template& a, const Template& b) {
  if (a.comments() != b.comments() || a.used_variables != b.used_variables ||
      a.slots() != b.slots() ||
      a.elements.size() != b.elements.size())
    return false;
  std::vector<std::pair<const ElementList*, const ElementList*>>
      work{{&a.elements, &b.elements}};
  while (!work.empty()) {
    auto [xs, ys] = work.back();
    work.pop_back();
    for (std::size_t i = 0; i < xs->size(); ++i) {
      const TemplateElement& x = (*xs)[i];
      const TemplateElement& y = (*ys)[i];
      const NodeWithBody* nx = node_with_body(x);
      const NodeWithBody* ny = node_with_body(y);
      if (nx == nullptr && ny == nullptr) {
        if (!(x == y)) return false;
      } else if (nx == nullptr || ny == nullptr || !same_outside_body(*nx, *ny)) {
        return false;
      } else {
        work.push_back({&nx->body.elements, &ny->body.elements});
      }
    }
  }
  return true;
}

std::size_t element_count(const Template& t) {
  std::size_t count = 0;
  for_each_element(t.elements, [&](const TemplateElement&) { ++count; });
  return count;
}

}  // namespace zelvo::ast

namespace zelvo::ast {
namespace {

// Adds up the allocations of a tree as the allocator serves them: a request of
// n bytes takes n plus a word, rounded up to 16, and at least 32. Counted
// outside the arena (see held_outside_arena), it leaves out what the tree's
// storage holds and releases (its blocks, its text, the stores in the arena
// and what they keep) and the root's own parts.
class HeldBytes {
 public:
  explicit HeldBytes(bool outside_arena = false) : outside_arena_(outside_arena) {}

  std::size_t total = 0;

  static std::size_t rounded(std::size_t n) {
    return n != 0 ? std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15}) : 0;
  }
  void block(std::size_t n) { total += rounded(n); }
  // The record beside a token that is no slice of its text (see Token).
  void token(const Token& t) { block(t.wide_bytes()); }
  void token(const std::optional<Token>& t) {
    if (t) token(*t);
  }
  template <class T>
  void vector(const ArenaList<T>& l) {
    block(l.heap_bytes());
  }
  template <class T>
  void box(const Box<T>& b) {
    if (!b.in_arena()) block(sizeof(T));
  }
  // The record of a boxed element (a text lies in its element).
  template <class T>
  void element(const TemplateElement& e) {
    if (!e.in_arena()) block(sizeof(T));
  }
  // The root's own parts: its extras, their lists and their items.
  void root_extras(const Template& t) {
    if (outside_arena_) return;
    if (const TemplateExtras* x = t.extras_or_null()) {
      if (!t.extras_in_arena()) block(sizeof(TemplateExtras));
      list(x->comments);
      list(x->slots);
    }
  }
  // A body's extras (those of the node whose body it is are counted with the node).
  void extras(const Template& t) {
    if (const TemplateExtras* x = t.extras_or_null()) {
      if (!t.extras_in_arena()) block(sizeof(TemplateExtras));
      list(x->comments);
      list(x->slots);
    }
  }
  // A list of a record, with what its items own.
  template <class T>
  void list(const ArenaList<T>& l) {
    vector(l);
    for (const T& item : l) owned_by(item);
  }
  void text(const std::string& s) {
    if (text_on_heap(s.capacity())) block(s.capacity() + 1);
  }
  // A parsed tree's lists share one store: the last one seen is checked
  // before the set, so the walk does not hash a pointer per node. A store in
  // the tree's arena is counted with its blocks, but for what it keeps on
  // the heap (see SharedStore::count_heap_blocks); outside the arena it is
  // not counted at all, since the arena releases it.
  void tokens(const TokenList& l) {
    const TokenList::Store& s = l.store();
    if (!s || s.id() == last_store_) return;
    last_store_ = s.id();
    if (outside_arena_ && s.in_arena()) return;
    std::size_t bytes = 0;
    const void* holder = s.count_heap_blocks([&](std::size_t n) { bytes += rounded(n); });
    if (s.items_may_own_memory()) {
      for (std::size_t i = 0; i < s.size(); ++i) bytes += rounded(s.data()[i].wide_bytes());
      if (holder == nullptr && bytes != 0) holder = s.id();
    }
    if (holder != nullptr && stores_.insert(holder).second) total += bytes;
  }

  void inner(const InnerToken& t) {
    if (t.own() != nullptr) {
      block(sizeof(Token));
      block(t.own()->wide_bytes());
    }
  }
  void attr(const HtmlAttr& a) {
    token(a.token);
    token(a.value);
    inner(a.key_storage());
    inner(a.inner_value_storage());
    if (a.extras_or_null() != nullptr && !a.extras_in_arena()) {
      block(InnerTokenWithRare<AttrExtras>::kPartsBytes);
    }
    list(a.comments());
    list(a.used_variables);
    list(a.foreign_parts());
    if (const auto& pattern = a.fill_data_pattern()) {
      box(*pattern);
      token((*pattern)->token);
      token((*pattern)->whole);
      token((*pattern)->rest);
      list((*pattern)->fields);
    }
  }
  void start_tag(const HtmlStartTag& s) {
    token(s.token);
    inner(s.name_storage());
    vector(s.attrs);
    for (const HtmlAttr& a : s.attrs) attr(a);
    if (s.extras_or_null() != nullptr && !s.extras_in_arena()) {
      block(InnerTokenWithRare<StartTagExtras>::kPartsBytes);
    }
    list(s.comments());
    list(s.foreign_parts());
  }
  // Everything of a template but its elements' own records.
  void template_lists(const Template& t, bool root) {
    vector(t.elements);
    if (root) {
      root_extras(t);
    } else {
      extras(t);
    }
    tokens(t.used_variables);
  }

 private:
  void owned_by(const Token& t) { token(t); }
  void owned_by(const Comment& c) {
    token(c.token);
    token(c.value);
  }
  void owned_by(const ForeignSourcePart& p) {
    token(p.token);
    text(p.provider);
  }
  void owned_by(const FillDataField& f) {
    token(f.source);
    token(f.target);
  }
  void owned_by(const StaticNamedSlot& s) { token(s.token); }

  bool outside_arena_;
  std::unordered_set<const void*> stores_;
  const void* last_store_ = nullptr;
};

// Adds what the records of `t` hold to `h`: its lists and every record at any
// depth, but not its storage.
void add_records(HeldBytes& h, const Template& t) {
  h.template_lists(t, true);
  for_each_element(t.elements, [&](const TemplateElement& e) {
    if (const Node* node = node_of(e)) {
      h.element<Node>(e);
      ast::visit(
          [&](const auto& n) {
            h.start_tag(n.start_tag);
            h.tokens(used_variables_of(n));
            if (n.extras_or_null() != nullptr && !n.extras_in_arena()) h.block(sizeof(NodeExtras));
            h.list(n.introduced_variables());
            h.list(n.comments());
            if constexpr (std::is_same_v<std::decay_t<decltype(n)>, NodeWithBody>) {
              h.token(n.end_tag.token);
              if (n.end_tag.extras_or_null() != nullptr && !n.end_tag.extras_in_arena()) {
                h.block(InnerTokenWithRare<EndTagExtras>::kPartsBytes);
              }
              h.list(n.end_tag.comments());
              h.inner(n.end_tag.name_storage());
              h.template_lists(n.body, false);
            }
          },
          *node);
    } else if (const Expr* x = payload<Expr>(e)) {
      h.element<Expr>(e);
      h.token(x->token);
      h.token(x->value);
      h.tokens(x->used_variables);
      h.list(x->comments);
    } else if (const ForeignSourcePart* f = payload<ForeignSourcePart>(e)) {
      h.element<ForeignSourcePart>(e);
      h.token(f->token);
      h.text(f->provider);
    } else if (const Text* x = payload<Text>(e)) {
      h.token(x->token);
    }
  });
}

}  // namespace

std::size_t held_bytes(const Template& t) {
  HeldBytes h;
  if (const TreeStorage* s = t.text_owner().get()) {
    h.block(sizeof(TreeStorage) + 16);  // with the shared pointer's count
    h.total += s->records.bytes_reserved() + s->text_bytes;
  }
  add_records(h, t);
  return h.total;
}

std::size_t held_outside_arena(const Template& t) {
  HeldBytes h(true);
  add_records(h, t);
  return h.total;
}

}  // namespace zelvo::ast
