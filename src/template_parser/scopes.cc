#include "template_parser/scopes.h"

#include <algorithm>
#include <variant>

#include "common/ascii.h"
#include "common/unicode.h"
#include "template_grammar/parse_error.h"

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
                               "Cannot define variable '" + token.content + "' in " +
                                   std::string(scope) +
                                   " - variable name is already taken. Variable shadowing is not "
                                   "allowed, use a different name."));
}

// Duplicates and clashes of one list of introduced tokens against `taken` and
// the first `bound_count` names of `bound`.
ParseStatus check_duplicates(const std::vector<ast::Token>& introduced, const NameSet& taken,
                             const std::vector<std::string>& bound, std::size_t bound_count,
                             std::string_view scope, std::string_view root) {
  if (introduced.empty()) return {};
  NameList seen;
  for (const ast::Token& t : introduced) {
    std::string n = normalized_name(t.content);
    if (!seen.insert(n)) {
      return fail(root_range_error(root, t.start_index, t.end_index,
                                   "Cannot define variable '" + t.content + "' more than once in " +
                                       std::string(scope) + ". Use a distinct name for each binding."));
    }
    if (taken.contains(n) || contains(bound, bound_count, n)) {
      return shadowing_error(t, scope, root);
    }
  }
  return {};
}

bool is_loop_exempt_attribute(std::string_view key) {
  return key == "z-if" || key == "z-elif" || key == "z-else" || key == "z-for" ||
         key == "z-empty";
}

}  // namespace

std::string normalized_name(std::string_view name) { return unicode::nfkc(name); }

std::string_view normalized_view(std::string_view name, std::string& buffer) {
  if (ascii::is_all_ascii(name)) return name;
  buffer = unicode::nfkc(name);
  return buffer;
}

NameSet taken_names_of(const std::vector<ast::Token>& used) {
  NameSet set;
  set.reserve(used.size());
  for (const ast::Token& t : used) set.insert(normalized_name(t.content));
  return set;
}

ParseStatus check_binding_duplicates(const std::vector<ast::Token>& introduced,
                                     const NameSet& taken, const std::vector<std::string>& bound,
                                     std::string_view scope, std::string_view root_source) {
  return check_duplicates(introduced, taken, bound, bound.size(), scope, root_source);
}

ParseStatus check_variable_scopes(const std::vector<ast::TemplateElement>& elements,
                                  const NameSet& taken, std::vector<std::string>& bound,
                                  const grammar::ParserContext& context) {
  const std::string_view root = context.root();
  const grammar::NestedTemplateVariables& nested = *context.nested_template_variables;
  for (const ast::TemplateElement& element : elements) {
    const auto* node = ast::node_of(element);
    if (node == nullptr) continue;
    const ast::NodeWithBody* with_body = std::get_if<ast::NodeWithBody>(node);
    const ast::HtmlStartTag& tag =
        with_body ? with_body->start_tag : std::get<ast::NodeSelfClosing>(*node).start_tag;
    const std::vector<ast::Token>& introduced =
        with_body ? with_body->introduced_variables
                  : std::get<ast::NodeSelfClosing>(*node).introduced_variables;
    const std::string& name = tag.name.content;

    if (!introduced.empty()) {
      std::string scope = "tag '<" + name + ">'";
      ZELVO_TRY_VOID(check_duplicates(introduced, taken, bound, bound.size(), scope, root));
    }

    bool loop_mode = false;
    if (name != "z-for" && name != "z-fill" && !introduced.empty()) {
      for (const ast::HtmlAttr& a : tag.attrs) {
        if (a.key.content == "z-for") {
          loop_mode = true;
          break;
        }
      }
    }

    const std::size_t outer = bound.size();
    for (const ast::Token& t : introduced) bound.push_back(normalized_name(t.content));

    if (!nested.empty()) {
      for (const ast::HtmlAttr& attr : tag.attrs) {
        auto it = nested.find({attr.token.start_index, attr.token.end_index});
        if (it == nested.end()) continue;
        std::size_t visible =
            loop_mode && !is_loop_exempt_attribute(attr.key.content) ? bound.size() : outer;
        for (const ast::Token& t : it->second) {
          std::string n = normalized_name(t.content);
          if (taken.contains(n) || contains(bound, visible, n)) {
            bound.resize(outer);
            return shadowing_error(t, "nested template attribute", root);
          }
        }
      }
    }

    if (with_body != nullptr) {
      auto status = check_variable_scopes(with_body->body.elements, taken, bound, context);
      if (!status.ok()) {
        bound.resize(outer);
        return status;
      }
    }
    bound.resize(outer);
  }
  return {};
}

std::vector<ast::Token> without_introduced_variables(std::vector<ast::Token> used,
                                                     const std::vector<ast::Token>& introduced) {
  if (introduced.empty() || used.empty()) return used;
  NameList names;
  for (const ast::Token& t : introduced) names.insert(normalized_name(t.content));
  std::string buffer;
  std::erase_if(used, [&](const ast::Token& t) { return names.contains(normalized_view(t.content, buffer)); });
  return used;
}

}  // namespace zelvo::parser
