// Control-flow groups: a z-if chain (z-elif, z-else) or a z-for loop (z-empty)
// written as sibling tags becomes one `IfNode` or `ForNode` whose members carry
// their place, attributes, body and introduced names.
#include <algorithm>
#include <unordered_set>

#include "template_compiler/lowering.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

namespace {

// Tags that may continue a group after its head. Heads are not listed, so a second z-if ends the
// chain and starts one of its own.
constexpr std::string_view kIfFollowers[] = {"z-elif", "z-else"};
constexpr std::string_view kForFollowers[] = {"z-empty"};

// Guards lower_group's precondition: at least one member, with the head in front.
[[gnu::noinline]] Status check_members(const std::vector<TagNode>& members,
                                              std::string_view group, std::string_view head) {
  if (members.empty()) {
    return fail(Error::value(std::string(group) + " requires at least one node (" +
                                    std::string(head) + ")"));
  }
  if (members.front().name != head) {
    return fail(Error::value("First node in " + std::string(group) + " group must be " +
                                    std::string(head)));
  }
  return {};
}

// (range, attributes, body, introduced names) of one member.
[[gnu::noinline]] void add_member(const TagNode& n, CodeNodes& attrs, CodeNode& body,
                                  CodeNodes& members) {
  // Takes over the attributes and the body; the member's range runs from its start tag to its own
  // end.
  members.push_back(CodeNode::tuple(make_nodes(range_node(n.start(), n.end),
                                     CodeNode::tuple(std::move(attrs)),
                                     std::move(body),
                                     names_tuple(unique_normalized_names(n.introduced())))));
}

// The group node; its used names are the members' as written, each text once.
[[gnu::noinline]] void emit_group(const std::vector<TagNode>& members, std::string_view group,
                                  CodeNodes& member_nodes, CodeNodes& out) {
  std::vector<std::string> used;
  // Lists are short: a linear search serves them, a set the long ones.
  constexpr std::size_t kLinearLimit = 16;
  std::unordered_set<std::string> seen;
  for (const TagNode& member : members) {
    for (const ast::Token& t : member.used()) {
      bool fresh;
      if (used.size() < kLinearLimit) {
        // Compared as written, without normalization, unlike the introduced names of each member.
        // Two members that both use x contribute it once, at its first place.
        fresh = std::find(used.begin(), used.end(), t.content) == used.end();
      } else {
        // Happens once, when the seventeenth distinct name may arrive: the 16 names held so far
        // move into the set's keeping as copies.
        if (seen.empty()) seen.insert(used.begin(), used.end());
        fresh = seen.emplace(t.content).second;
      }
      if (fresh) used.emplace_back(t.content);
    }
  }
  emit(out, CodeNode::call(std::string(group), make_nodes(source_node(),
                                                CodeNode::tuple(std::move(member_nodes)),
                                                names_tuple(std::move(used)))));
}

}  // namespace

// Expects next at the item after the head and leaves it at the first item not consumed. For "\n",
// z-else, "\n", p after a z-if, it returns the z-else, sets trailing to the last "\n" and stops at
// p. White space in trailing is already consumed, so the caller has to write it out.
Result<std::vector<TagNode>> gather_group_members(Items& items, std::size_t& next,
                                                  std::span<const std::string_view> followers,
                                                  std::vector<std::string>& trailing) {
  std::vector<TagNode> members;
  trailing.clear();
  while (next < items.count) {
    ZELVO_TRY(TagNode* node, tag_at(items, next));
    if (!node) {
      const auto* text = ast::payload<ast::Text>(*items.element(next));
      // Text with visible content, or any other element that is not a tag, ends the group.
      if (!text || !parser::is_whitespace_only(text->token.content)) break;
      trailing.emplace_back(text->token.content);
      ++next;
      continue;
    }
    // The tag is neither moved nor passed over, so it remains for the caller to lower.
    if (std::find(followers.begin(), followers.end(), node->name) == followers.end()) break;
    // The item gives up its tag here, so next must advance past it.
    members.push_back(std::move(*node));
    trailing.clear();  // white space between members is dropped
    ++next;
  }
  return members;
}

DeepCall<Status> Lowering::lower_chain(TagNode& node, Items& items, std::size_t& next,
                                       CodeNodes& out) {
  // Read before the head is moved into the members. Any name other than z-if takes the loop path,
  // where check_members refuses it unless it is z-for.
  const bool is_if = node.name == "z-if";
  std::vector<std::string> trailing;
  ZELVO_CO_TRY(std::vector<TagNode> members,
               gather_group_members(items, next,
                                    is_if ? std::span<const std::string_view>(kIfFollowers)
                                          : std::span<const std::string_view>(kForFollowers),
                                    trailing));
  // Gathering yields only followers, so the head goes in front; a head without followers makes a
  // group of one.
  members.insert(members.begin(), std::move(node));
  ZELVO_CO_TRY_VOID(co_await lower_group(members, is_if ? "IfNode" : "ForNode", is_if ? "z-if" : "z-for", out));
  // White space after the last member belongs after the group, so it is written once the group
  // node is out.
  for (const std::string& space : trailing) emit_text(out, space);
  co_return {};
}

// Holds the members by reference across suspensions; the caller's frame must keep them alive until
// this finishes.
DeepCall<Status> Lowering::lower_group(std::vector<TagNode>& members, std::string_view group,
                                    std::string_view head, CodeNodes& out) {
  ZELVO_CO_TRY_VOID(check_members(members, group, head));
  CodeNodes member_nodes;
  member_nodes.reserve(members.size());
  for (TagNode& member : members) {
    CodeNodes attrs;
    // No list for metadata is given, so such an attribute on a control-flow tag is an error.
    ZELVO_CO_TRY_VOID(lower_attributes(member, attrs, nullptr));
    // Made anew for each member, as add_member empties it; a member without a body keeps the empty
    // list.
    CodeNode body = CodeNode::list({});
    if (member.has_body()) {
      ZELVO_CO_TRY(body, co_await lower_body_list(member));
    }
    add_member(member, attrs, body, member_nodes);
  }
  // Comes after the loop, so a failure in any member leaves no partial group in the output.
  emit_group(members, group, member_nodes, out);
  co_return {};
}

}  // namespace zelvo::compiler
