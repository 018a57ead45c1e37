#include "template_ast/ast.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace zelvo::ast {

// Moving must never fall back to copying when a vector of elements grows.
static_assert(std::is_nothrow_move_constructible_v<TemplateElement>);
static_assert(std::is_nothrow_move_constructible_v<Node>);

namespace {

// Copies the elements of `from` into the empty `to`, body by body: a node with
// a body is copied without its nested elements, which are queued and copied
// when their turn comes (the copied node lives in its own Box, so the queued
// pointer to its body stays valid).
void copy_elements(const std::vector<TemplateElement>& from, std::vector<TemplateElement>& to) {
  struct Pending {
    const std::vector<TemplateElement>* from;
    std::vector<TemplateElement>* to;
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
      Template body;
      body.comments = n->body.comments;
      body.used_variables = n->body.used_variables;
      body.slots = n->body.slots;
      Box<Node> copy(Node{NodeWithBody{n->start_tag, n->end_tag, std::move(body),
                                       n->used_variables, n->introduced_variables, n->comments,
                                       n->contains_fills}});
      work.push_back({&n->body.elements, &std::get<NodeWithBody>(*copy).body.elements});
      p.to->push_back(TemplateElement{std::move(copy)});
    }
  }
}

// Everything of two nodes with a body except the body itself.
bool same_outside_body(const NodeWithBody& a, const NodeWithBody& b) {
  return a.start_tag == b.start_tag && a.end_tag == b.end_tag &&
         a.used_variables == b.used_variables &&
         a.introduced_variables == b.introduced_variables && a.comments == b.comments &&
         a.contains_fills == b.contains_fills && a.body.comments == b.body.comments &&
         a.body.used_variables == b.body.used_variables && a.body.slots == b.body.slots &&
         a.body.elements.size() == b.body.elements.size();
}

}  // namespace

Template::Template() = default;

Template::Template(std::vector<TemplateElement> elements_, std::vector<Comment> comments_,
                   TokenList used_variables_, std::vector<StaticNamedSlot> slots_)
    : elements(std::move(elements_)),
      comments(std::move(comments_)),
      used_variables(std::move(used_variables_)),
      slots(std::move(slots_)) {}

Template::Template(const Template& other)
    : comments(other.comments),
      used_variables(other.used_variables),
      slots(other.slots),
      text_owner(other.text_owner) {
  copy_elements(other.elements, elements);
}

Template::Template(Template&& other) noexcept = default;

Template& Template::operator=(const Template& other) {
  if (this != &other) *this = Template(other);
  return *this;
}

Template& Template::operator=(Template&& other) noexcept = default;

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
  std::vector<TemplateElement> todo = std::move(elements);
  std::optional<TemplateElement> resume;
  std::size_t parked = 0;
  for (;;) {
    while (!todo.empty()) {
      TemplateElement e = std::move(todo.back());
      todo.pop_back();
      NodeWithBody* n = node_with_body(e);
      if (n == nullptr || n->body.elements.empty()) continue;
      std::vector<TemplateElement> inner = std::move(n->body.elements);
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

bool operator==(const Template& a, const Template& b) {
  if (a.comments != b.comments || a.used_variables != b.used_variables || a.slots != b.slots ||
      a.elements.size() != b.elements.size())
    return false;
  std::vector<std::pair<const std::vector<TemplateElement>*, const std::vector<TemplateElement>*>>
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
  std::vector<const std::vector<TemplateElement>*> work{&t.elements};
  while (!work.empty()) {
    const std::vector<TemplateElement>* elements = work.back();
    work.pop_back();
    count += elements->size();
    for (const TemplateElement& e : *elements)
      if (const NodeWithBody* n = node_with_body(e)) work.push_back(&n->body.elements);
  }
  return count;
}

}  // namespace zelvo::ast
