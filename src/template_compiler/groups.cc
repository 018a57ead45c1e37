// Control-flow groups: a z-if chain (z-elif, z-else) or a z-for loop (z-empty)
// written as sibling tags becomes one `IfNode` or `ForNode` whose members carry
// their place, attributes, body and introduced names.
#include <algorithm>
#include <unordered_set>

#include "template_compiler/lowering.h"
#include "template_compiler/node_parts.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

namespace {

constexpr std::string_view kIfFollowers[] = {"z-elif", "z-else"};
constexpr std::string_view kForFollowers[] = {"z-empty"};

[[gnu::noinline]] CompileStatus check_members(const std::vector<ast::Node>& members,
                                              std::string_view group, std::string_view head) {
  if (members.empty()) {
    return fail(CompileError::value(std::string(group) + " requires at least one node (" +
                                    std::string(head) + ")"));
  }
  if (tag_name(members.front()) != head) {
    return fail(CompileError::value("First node in " + std::string(group) + " group must be " +
                                    std::string(head)));
  }
  return {};
}

// (range, attributes, body, introduced names) of one member.
[[gnu::noinline]] void add_member(const NodeParts& n, CodeNodes& attrs, CodeNodes& body,
                                  CodeNodes& members) {
  members.push_back(CodeNode::tuple(make_nodes(range_node(n.tag->token.start_index, n.end),
                                     CodeNode::tuple(std::move(attrs)),
                                     CodeNode::list(std::move(body)),
                                     names_tuple(unique_normalized_names(*n.introduced)))));
}

// The group node; its used names are the members' as written, each text once.
[[gnu::noinline]] void emit_group(std::vector<ast::Node>& members, std::string_view group,
                                  CodeNodes& member_nodes, CodeNodes& out) {
  std::vector<std::string> used;
  std::unordered_set<std::string_view> seen;
  for (ast::Node& member : members) {
    for (const ast::Token& t : *parts_of(member).used) {
      if (seen.insert(t.content).second) used.push_back(t.content);
    }
  }
  emit(out, CodeNode::call(std::string(group), make_nodes(source_node(),
                                                CodeNode::tuple(std::move(member_nodes)),
                                                names_tuple(std::move(used)))));
}

}  // namespace

std::vector<ast::Node> gather_group_members(std::vector<ast::TemplateElement>& elements,
                                            std::size_t& next,
                                            std::span<const std::string_view> followers,
                                            std::vector<std::string>& trailing) {
  std::vector<ast::Node> members;
  trailing.clear();
  while (next < elements.size()) {
    ast::TemplateElement& e = elements[next];
    if (auto* text = std::get_if<ast::Text>(&e.value)) {
      if (!parser::is_whitespace_only(text->token.content)) break;
      trailing.push_back(std::move(text->token.content));
      ++next;
      continue;
    }
    auto* node = ast::node_of(e);
    if (!node || std::find(followers.begin(), followers.end(), tag_name(*node)) == followers.end()) {
      break;
    }
    members.push_back(std::move(*node));
    trailing.clear();  // white space between members is dropped
    ++next;
  }
  return members;
}

CompileStatus Lowering::lower_chain(ast::Node& node, std::vector<ast::TemplateElement>& elements,
                                    std::size_t& next, CodeNodes& out) {
  const bool is_if = tag_name(node) == "z-if";
  std::vector<std::string> trailing;
  std::vector<ast::Node> members = gather_group_members(
      elements, next,
      is_if ? std::span<const std::string_view>(kIfFollowers) : std::span<const std::string_view>(kForFollowers),
      trailing);
  members.insert(members.begin(), std::move(node));
  ZELVO_TRY_VOID(lower_group(members, is_if ? "IfNode" : "ForNode", is_if ? "z-if" : "z-for", out));
  for (std::string& space : trailing) emit_text(out, std::move(space));
  return {};
}

CompileStatus Lowering::lower_group(std::vector<ast::Node>& members, std::string_view group,
                                    std::string_view head, CodeNodes& out) {
  ZELVO_TRY_VOID(check_members(members, group, head));
  CodeNodes member_nodes;
  member_nodes.reserve(members.size());
  for (ast::Node& member : members) {
    NodeParts n = parts_of(member);
    CodeNodes attrs;
    ZELVO_TRY_VOID(lower_attributes(*n.tag, attrs, nullptr));
    CodeNodes body;
    if (n.body) ZELVO_TRY_VOID(lower_elements(*n.body, body));
    add_member(n, attrs, body, member_nodes);
  }
  emit_group(members, group, member_nodes, out);
  return {};
}

}  // namespace zelvo::compiler
