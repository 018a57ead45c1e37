// Variable scopes: tags introduce variables for their bodies (loop targets,
// fill data bindings, variables of templates nested in attribute values), and a
// variable may not shadow a name that the template uses freely or that an
// enclosing tag introduced. Names compare after NFKC normalisation; messages
// quote them as written.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "template_ast/ast.h"
#include "template_grammar/parser_context.h"

namespace zelvo::parser {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// A set of (normalised) names with lookups by view.
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// A set of names that stays a short list in place while it is small (the
// usual case, which then costs no allocation) and turns into a hash set when
// it grows, so that no input makes its lookups quadratic.
class NameList {
 public:
  bool contains(std::string_view name) const {
    if (!large_.empty()) return large_.contains(name);
    for (std::size_t i = 0; i < count_; ++i) {
      if (small_[i] == name) return true;
    }
    return false;
  }
  bool empty() const { return count_ == 0 && large_.empty(); }
  // Adds the NFKC form of `name` (see normalized_name); false when it was
  // there already.
  bool insert_normalized(std::string_view name);
  // Adds `name`; false when it was there already.
  bool insert(std::string_view name) {
    if (contains(name)) return false;
    if (large_.empty() && count_ < kSmall) {
      small_[count_++].assign(name);
      return true;
    }
    if (large_.empty()) {
      for (std::size_t i = 0; i < count_; ++i) large_.insert(std::move(small_[i]));
      count_ = 0;
    }
    large_.emplace(name);
    return true;
  }

 private:
  static constexpr std::size_t kSmall = 8;
  std::size_t count_ = 0;
  std::string small_[kSmall];
  NameSet large_;
};

// The NFKC form of a name (ASCII names come back as they are).
std::string normalized_name(std::string_view name);
// The same as a view: of `name` itself when it is ASCII, else of `buffer`.
std::string_view normalized_view(std::string_view name, std::string& buffer);

// The normalised names of `used` (the names a template uses freely).
NameSet taken_names_of(std::span<const ast::Token> used);

// Walks `elements` and their bodies: every node's introduced variables must be
// distinct and must not be taken or bound by an enclosing tag, and the
// variables of templates nested in its attribute values must not reuse those
// names either. `bound` holds the normalised names of the enclosing tags,
// outermost first; it is restored before returning.
grammar::ParseStatus check_variable_scopes(const ast::ElementList& elements,
                                           const NameSet& taken, std::vector<std::string>& bound,
                                           const grammar::ParserContext& context);

// A node of a parse that the scope check must look at: one that introduces
// variables, or one with an attribute holding a template that does. `parent`
// is the index of the nearest such node around it, or -1.
struct ScopedNode {
  const ast::Node* node;
  std::ptrdiff_t parent;
};

// taken_names_of(used) limited to the names that check_scoped_nodes(nodes, ...)
// asks about (it finds the same failure with either set), without keeping
// every name the template uses.
NameSet taken_names_among(std::span<const ast::Token> used, std::span<const ScopedNode> nodes,
                          const grammar::ParserContext& context);

// Whether the scope check could refuse `node` (see ScopedNode); every other
// node passes it whatever surrounds it.
bool needs_scope_check(const ast::Node& node, const grammar::ParserContext& context);

// The check of check_variable_scopes with no names bound around the tree, over
// the nodes that could fail it, listed in document order: the same first
// failure without walking the whole tree.
grammar::ParseStatus check_scoped_nodes(std::span<const ScopedNode> nodes, const NameSet& taken,
                                        const grammar::ParserContext& context);

// The introduced variables of one binding: no name twice, none taken or bound.
// `scope` describes the place for messages ("tag '<z-for>'").
grammar::ParseStatus check_binding_duplicates(std::span<const ast::Token> introduced,
                                              const NameSet& taken,
                                              const std::vector<std::string>& bound,
                                              std::string_view scope,
                                              std::string_view root_source);

// The normalised names of the variables `introduced`.
NameList introduced_names(std::span<const ast::Token> introduced);
// Appends to `out` the tokens of `used` whose normalised name is not one of
// `names`.
template <class Out>
void append_without(Out& out, std::span<const ast::Token> used, const NameList& names) {
  std::string buffer;
  for (const ast::Token& t : used) {
    if (!names.contains(normalized_view(t.content, buffer))) out.push_back(t);
  }
}
// `used` without every token whose normalised name is one of `names`.
std::vector<ast::Token> without_names(std::vector<ast::Token> used, const NameList& names);
// `used` without every token whose normalised name is one of `introduced`.
std::vector<ast::Token> without_introduced_variables(std::vector<ast::Token> used,
                                                     std::span<const ast::Token> introduced);

}  // namespace zelvo::parser
