/*
 * Answers two lookups by exact tag name: which tags may come directly before a control-flow tag,
 * and which attribute and slot rules a built-in tag has. Attribute rows and slot rows are written
 * separately and joined by tag into one array on the first rule lookup; later lookups scan that
 * array.
 */
#include "template_parser/tag_tables.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::parser {
namespace {

using Groups = std::vector<std::vector<std::string>>;

// Listing z-elif here lets one z-elif follow another, so z-if, z-elif, z-elif, z-else passes link
// by link. Static storage keeps the returned spans valid.
constexpr std::string_view kAfterIf[] = {"z-if", "z-elif"};
constexpr std::string_view kAfterFor[] = {"z-for"};

// One row of the attribute table; `any` stands for an absent allowed list.
struct AttributeRow {
  std::string_view tag;
  std::optional<Groups> allowed;
  Groups required;
};

struct SlotRow {
  std::string_view tag;
  std::optional<std::vector<std::string>> allowed;
  std::vector<std::string> required;
};

using BuiltinRules = std::array<std::pair<std::string_view, ast::TagRules>, 10>;

BuiltinRules build_rules() {
  const std::optional<Groups> any;
  const AttributeRow rows[] = {
      {"z-if", Groups{{"cond"}}, Groups{{"cond"}}},
      {"z-elif", Groups{{"cond"}}, Groups{{"cond"}}},
      {"z-else", Groups{}, Groups{}},
      {"z-for", Groups{{"each"}}, Groups{{"each"}}},
      {"z-empty", Groups{}, Groups{}},
      {"z-raw", Groups{}, Groups{}},
      {"z-fill", Groups{{"name", "z-name"}, {"data"}, {"fallback"}},
       Groups{{"name", "z-name", "z-bind"}}},
      {"z-slot", any, Groups{}},
      {"z-component", any, Groups{{"is", "z-is", "z-bind"}}},
      {"z-element", any, Groups{{"is", "z-is", "z-bind"}}},
  };
  const SlotRow slots[] = {
      {"z-component", std::nullopt, {}},
      {"z-element", std::vector<std::string>{"default"}, {}},
  };
  BuiltinRules out;
  std::size_t i = 0;
  for (const AttributeRow& row : rows) {
    ast::TagRules rules;
    rules.allowed_attrs = row.allowed;
    rules.required_attrs = row.required;
    // A tag without a slot row, such as z-for, keeps the slot defaults of ast::TagRules.
    for (const SlotRow& slot : slots) {
      if (slot.tag == row.tag) {
        rules.allowed_slots = slot.allowed;
        rules.required_slots = slot.required;
      }
    }
    // The index is unchecked, so the array size in BuiltinRules must grow with the rows. The name
    // views string literals and so outlives the local rows.
    out[i++] = {row.tag, std::move(rules)};
  }
  return out;
}

}  // namespace

std::span<const std::string_view> control_flow_predecessors(std::string_view tag) {
  if (tag == "z-elif" || tag == "z-else") return kAfterIf;
  if (tag == "z-empty") return kAfterFor;
  return {};
}

const ast::TagRules* builtin_tag_rules(std::string_view tag) {
  static const BuiltinRules rules = build_rules();
  // Cheap rejection before the scan: the bounds are the lengths of z-if (4) and z-component (11),
  // and a longer new tag must raise them.
  if (tag.size() < 4 || tag.size() > 11 || tag[0] != 'z' || tag[1] != '-') return nullptr;
  for (const auto& [name, r] : rules) {
    if (name == tag) return &r;
  }
  return nullptr;
}

}  // namespace zelvo::parser
