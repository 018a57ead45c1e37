#include "template_parser/scopes.h"

#include <algorithm>
#include <cstdint>
#include <forward_list>
#include <memory_resource>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "common/ascii.h"
#include "common/unicode.h"
#include "template_grammar/parse_error.h"
#include "template_parser/predicates.h"

namespace zelvo::parser {
namespace {

using grammar::ParseStatus;
using grammar::root_range_error;

bool contains(const std::vector<std::string>& names, std::size_t count, std::string_view name) {
  return std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count), name) !=
         names.begin() + static_cast<std::ptrdiff_t>(count);
}

ParseStatus shadowing_error(const ast::Token& token, std::string_view scope,
                            std::string_view root) {
  return fail(root_range_error(root, token.start_index, token.end_index,
                               "Cannot define variable '" + std::string(token.content) + "' in " +
                                   std::string(scope) +
                                   " - variable name is already taken. Variable shadowing is not "
                                   "allowed, use a different name."));
}

// Duplicates and clashes of one list of introduced tokens against `taken` and
// the first `bound_count` names of `bound`.
ParseStatus check_duplicates(std::span<const ast::Token> introduced, const NameSet& taken,
                             const std::vector<std::string>& bound, std::size_t bound_count,
                             std::string_view scope, std::string_view root) {
  if (introduced.empty()) return {};
  NameList seen;
  for (const ast::Token& t : introduced) {
    std::string n = normalized_name(t.content);
    if (!seen.insert(n)) {
      return fail(root_range_error(root, t.start_index, t.end_index,
                                   "Cannot define variable '" + std::string(t.content) + "' more than once in " +
                                       std::string(scope) + ". Use a distinct name for each binding."));
    }
    if (taken.contains(n) || contains(bound, bound_count, n)) {
      return shadowing_error(t, scope, root);
    }
  }
  return {};
}

bool is_loop_exempt_attribute(std::string_view key) {
  return same(key, "z-if") || same(key, "z-elif") || same(key, "z-else") || same(key, "z-for") ||
         same(key, "z-empty");
}

}  // namespace

std::string normalized_name(std::string_view name) { return unicode::nfkc(name); }

bool NameList::insert_normalized(std::string_view name) {
  if (ascii::is_all_ascii(name)) return insert(name);
  return insert(unicode::nfkc(name));
}

std::string_view normalized_view(std::string_view name, std::string& buffer) {
  if (ascii::is_all_ascii(name)) return name;
  buffer = unicode::nfkc(name);
  return buffer;
}

NameSet taken_names_of(std::span<const ast::Token> used) {
  NameSet set;
  set.reserve(used.size());
  for (const ast::Token& t : used) set.insert(normalized_name(t.content));
  return set;
}

NameSet taken_names_among(std::span<const ast::Token> used, std::span<const ScopedNode> nodes,
                          const grammar::ParserContext& context) {
  // The names the check asks about: those the listed nodes introduce and those
  // of the templates in attribute values. Most uses are of names nobody asks
  // about: a name whose length or first byte no asked name has is passed over
  // without looking it up.
  NameList asked;
  std::uint64_t lengths = 0;
  std::uint64_t firsts[4] = {};
  auto length_bit = [](std::size_t size) { return std::uint64_t{1} << std::min<std::size_t>(size, 63); };
  std::string buffer;
  auto ask = [&](const ast::Token& t) {
    std::string_view n = normalized_view(t.content, buffer);
    if (!asked.insert(n)) return;
    lengths |= length_bit(n.size());
    if (!n.empty()) {
      const auto c = static_cast<unsigned char>(n[0]);
      firsts[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  };
  for (const ScopedNode& entry : nodes) {
    const auto* with_body = ast::get_if<ast::NodeWithBody>(entry.node);
    std::span<const ast::Token> introduced =
        with_body ? with_body->introduced_variables()
                  : ast::get<ast::NodeSelfClosing>(*entry.node).introduced_variables();
    for (const ast::Token& t : introduced) ask(t);
  }
  for (const auto& [range, names] : *context.nested_template_variables) {
    for (const ast::Token& t : names) ask(t);
  }
  auto may_be_asked = [&](std::string_view n) {
    if ((lengths & length_bit(n.size())) == 0) return false;
    if (n.empty()) return true;
    const auto c = static_cast<unsigned char>(n[0]);
    return (firsts[c >> 6] >> (c & 63) & 1) != 0;
  };
  NameSet taken;
  for (const ast::Token& t : used) {
    std::string_view n = normalized_view(t.content, buffer);
    if (may_be_asked(n) && asked.contains(n) && !taken.contains(n)) taken.emplace(n);
  }
  return taken;
}

ParseStatus check_binding_duplicates(std::span<const ast::Token> introduced,
                                     const NameSet& taken, const std::vector<std::string>& bound,
                                     std::string_view scope, std::string_view root_source) {
  return check_duplicates(introduced, taken, bound, bound.size(), scope, root_source);
}

namespace {

// The normalised forms of the names one check meets: an ASCII name is its own
// form and is viewed where it is written; the form of any other is kept here
// for as long as the check runs.
class NormalForms {
 public:
  std::string_view of(std::string_view name) {
    if (ascii::is_all_ascii(name)) return name;
    return kept_.emplace_front(unicode::nfkc(name));
  }

 private:
  std::forward_list<std::string> kept_;  // never moves what it holds
};

// The normalised names of the open tags, each with the number of tags that
// bind it: a short list scanned in place while few names are bound (the usual
// case, which keeps its room from tag to tag and allocates nothing), a hash
// map from then on, so that a lookup costs the same however many are bound.
class BoundNames {
 public:
  explicit BoundNames(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : small_(memory) {}
  bool contains(std::string_view name) const {
    if (large_.empty()) return find_small(name) != small_.size();
    return large_.find(name) != large_.end();
  }
  void add(std::string_view name) {
    if (large_.empty()) {
      if (std::size_t i = find_small(name); i != small_.size()) {
        ++small_[i].second;
        return;
      }
      if (small_.size() < kSmall) {
        small_.emplace_back(name, 1);
        return;
      }
      for (const auto& [n, count] : small_) large_.emplace(n, count);
      small_.clear();
    }
    ++large_[name];
  }
  void remove(std::string_view name) {
    if (large_.empty()) {
      std::size_t i = find_small(name);
      if (i != small_.size() && --small_[i].second == 0) {
        small_[i] = small_.back();
        small_.pop_back();
      }
      return;
    }
    auto it = large_.find(name);
    if (it != large_.end() && --it->second == 0) large_.erase(it);
  }

 private:
  static constexpr std::size_t kSmall = 16;
  std::size_t find_small(std::string_view name) const {
    std::size_t i = 0;
    while (i < small_.size() && small_[i].first != name) ++i;
    return i;
  }
  std::pmr::vector<std::pair<std::string_view, std::size_t>> small_;
  std::unordered_map<std::string_view, std::size_t> large_;
};

// Whether `names` (a list without repeats that only grows at its end) holds
// `name`: a scan while the list is short, then a hash set of its names that
// `large` keeps and catches up with the list's new names on each call.
bool holds(std::span<const std::string_view> names, std::string_view name,
           std::unordered_set<std::string_view>& large) {
  constexpr std::size_t kScan = 16;
  if (names.size() <= kScan) return std::find(names.begin(), names.end(), name) != names.end();
  large.insert(names.begin() + static_cast<std::ptrdiff_t>(large.size()), names.end());
  return large.contains(name);
}

// One list of elements being walked, and the names the tag that owns it
// added to the bound names (none for the outermost list).
struct ScopeFrame {
  const ast::ElementList* elements;
  std::size_t next = 0;
  std::pmr::vector<std::string_view> added;
};

// The checks of one node against the names taken and bound around it; on
// success the node's introduced names, normalised, follow the first `first`
// names of `names`.
ParseStatus check_node_scope(const ast::HtmlStartTag& tag,
                             std::span<const ast::Token> introduced, const NameSet& taken,
                             const BoundNames& bound, const grammar::ParserContext& context,
                             NormalForms& forms, std::pmr::vector<std::string_view>& names,
                             std::size_t first) {
  auto own = [&] { return std::span<const std::string_view>(names).subspan(first); };
  const std::string_view root = context.root();
  std::string_view name = tag.name_text();
  std::unordered_set<std::string_view> own_large;
  if (!introduced.empty()) {
    auto scope = [&] { return "tag '<" + std::string(name) + ">'"; };
    for (const ast::Token& t : introduced) {
      std::string_view n = forms.of(t.content);
      if (holds(own(), n, own_large)) {
        return fail(root_range_error(root, t.start_index, t.end_index,
                                     "Cannot define variable '" + std::string(t.content) + "' more than once in " +
                                         scope() + ". Use a distinct name for each binding."));
      }
      if (taken.contains(n) || bound.contains(n)) return shadowing_error(t, scope(), root);
      names.push_back(n);
    }
  }

  const grammar::NestedTemplateVariables& nested = *context.nested_template_variables;
  if (nested.empty()) return {};
  // A tag that loops through a `z-for` attribute lets its other attributes
  // see the loop's names.
  bool loop_mode = false;
  if (!same(name, "z-for") && !same(name, "z-fill") && !introduced.empty()) {
    for (const ast::HtmlAttr& a : tag.attrs) {
      if (a.key_text() == "z-for") {
        loop_mode = true;
        break;
      }
    }
  }
  for (const ast::HtmlAttr& attr : tag.attrs) {
    auto it = nested.find({attr.token.start_index, attr.token.end_index});
    if (it == nested.end()) continue;
    const bool sees_own = loop_mode && !is_loop_exempt_attribute(attr.key_text());
    for (const ast::Token& t : it->second) {
      std::string_view n = forms.of(t.content);
      if (taken.contains(n) || bound.contains(n) || (sees_own && holds(own(), n, own_large))) {
        return shadowing_error(t, "nested template attribute", root);
      }
    }
  }
  return {};
}

}  // namespace

// The walk keeps its own stack of open lists, so that the deepest tree costs
// no native stack.
ParseStatus check_variable_scopes(const ast::ElementList& elements,
                                  const NameSet& taken, std::vector<std::string>& bound,
                                  const grammar::ParserContext& context) {
  BoundNames names;
  for (const std::string& n : bound) names.add(n);
  NormalForms forms;
  std::vector<ScopeFrame> stack;
  stack.push_back({&elements, 0, {}});
  while (!stack.empty()) {
    ScopeFrame& frame = stack.back();
    if (frame.next == frame.elements->size()) {
      for (std::string_view n : frame.added) names.remove(n);
      stack.pop_back();
      continue;
    }
    const ast::TemplateElement& element = (*frame.elements)[frame.next++];
    const auto* node = ast::node_of(element);
    if (node == nullptr) continue;
    const ast::NodeWithBody* with_body = ast::get_if<ast::NodeWithBody>(node);
    const ast::HtmlStartTag& tag =
        with_body ? with_body->start_tag : ast::get<ast::NodeSelfClosing>(*node).start_tag;
    std::span<const ast::Token> introduced =
        with_body ? with_body->introduced_variables()
                  : ast::get<ast::NodeSelfClosing>(*node).introduced_variables();
    std::pmr::vector<std::string_view> own;
    ZELVO_TRY_VOID(check_node_scope(tag, introduced, taken, names, context, forms, own, 0));
    if (with_body == nullptr || with_body->body.elements.empty()) continue;
    for (std::string_view n : own) names.add(n);
    stack.push_back({&with_body->body.elements, 0, std::move(own)});  // `frame` is stale now
  }
  return {};
}

bool needs_scope_check(const ast::Node& node, const grammar::ParserContext& context) {
  const auto* with_body = ast::get_if<ast::NodeWithBody>(&node);
  const ast::HtmlStartTag& tag =
      with_body ? with_body->start_tag : ast::get<ast::NodeSelfClosing>(node).start_tag;
  std::span<const ast::Token> introduced =
      with_body ? with_body->introduced_variables()
                : ast::get<ast::NodeSelfClosing>(node).introduced_variables();
  if (!introduced.empty()) return true;
  const grammar::NestedTemplateVariables& nested = *context.nested_template_variables;
  if (nested.empty()) return false;
  for (const ast::HtmlAttr& attr : tag.attrs) {
    if (nested.find({attr.token.start_index, attr.token.end_index}) != nested.end()) return true;
  }
  return false;
}

ParseStatus check_scoped_nodes(std::span<const ScopedNode> nodes, const NameSet& taken,
                               const grammar::ParserContext& context) {
  // The names the open nodes bound, outermost first, in one list: each open
  // node's run starts at its `first`.
  struct Open {
    std::ptrdiff_t index;
    std::size_t first;
  };
  // The lists start with room for a usual page's nodes on the stack.
  alignas(std::max_align_t) std::byte first_block[1536];
  std::pmr::monotonic_buffer_resource memory(first_block, sizeof first_block);
  BoundNames names(&memory);
  NormalForms forms;
  std::pmr::vector<std::string_view> added(&memory);
  added.reserve(16);
  std::pmr::vector<Open> open(&memory);  // the listed nodes around the current one, outermost first
  open.reserve(16);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ScopedNode& entry = nodes[i];
    while (!open.empty() && open.back().index != entry.parent) {
      for (std::size_t k = open.back().first; k < added.size(); ++k) names.remove(added[k]);
      added.resize(open.back().first);
      open.pop_back();
    }
    const auto* with_body = ast::get_if<ast::NodeWithBody>(entry.node);
    const ast::HtmlStartTag& tag =
        with_body ? with_body->start_tag : ast::get<ast::NodeSelfClosing>(*entry.node).start_tag;
    std::span<const ast::Token> introduced =
        with_body ? with_body->introduced_variables()
                  : ast::get<ast::NodeSelfClosing>(*entry.node).introduced_variables();
    const std::size_t first = added.size();
    ZELVO_TRY_VOID(check_node_scope(tag, introduced, taken, names, context, forms, added, first));
    if (with_body == nullptr || with_body->body.elements.empty()) {
      added.resize(first);
      continue;
    }
    for (std::size_t k = first; k < added.size(); ++k) names.add(added[k]);
    open.push_back({static_cast<std::ptrdiff_t>(i), first});
  }
  return {};
}

std::vector<ast::Token> without_introduced_variables(std::vector<ast::Token> used,
                                                     std::span<const ast::Token> introduced) {
  if (introduced.empty() || used.empty()) return used;
  return without_names(std::move(used), introduced_names(introduced));
}

NameList introduced_names(std::span<const ast::Token> introduced) {
  NameList names;
  for (const ast::Token& t : introduced) names.insert_normalized(t.content);
  return names;
}

std::vector<ast::Token> without_names(std::vector<ast::Token> used, const NameList& names) {
  if (used.empty() || names.empty()) return used;
  std::vector<ast::Token> kept;
  kept.reserve(used.size());
  append_without(kept, used, names);
  return kept;
}

}  // namespace zelvo::parser
