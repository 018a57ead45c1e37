/*
 * Answers what a rule is called and how it takes part in matching, from one constant table indexed
 * by the rule's number. Both lookups turn the enum value into an index and read one field of that
 * row. Nothing is built or changed at run time, so the calls need no set-up or order.
 */
#include "template_grammar/rule.h"

#include <array>

namespace zelvo::grammar {
namespace {

// The name views a string literal, so a row owns no memory and the view stays valid for the whole
// run.
struct RuleInfo {
  std::string_view name;
  RuleKind kind;
};

// Row order is the contract: row n must describe the Rule whose value is n, since only position
// ties them and the trailing numbers are mere comments. For example, Rule::template_ is 1 and so
// reads row 1, "template". A rule added in the middle needs the enum, this table and kRuleCount
// changed together: a surplus row does not compile, but a missing one compiles and leaves the last
// row with an empty name and kind Normal.
constexpr std::array<RuleInfo, kRuleCount> kRules = {{
    {"EOI", RuleKind::Normal},  // 0
    {"template", RuleKind::CompoundAtomic},  // 1
    {"template_element", RuleKind::Normal},  // 2
    {"html_comment", RuleKind::Normal},  // 3
    {"html_comment_content", RuleKind::Atomic},  // 4
    {"html_directive", RuleKind::Atomic},  // 5
    {"directive_content", RuleKind::Atomic},  // 6
    {"html_processing_instruction", RuleKind::Atomic},  // 7
    {"processing_instruction_content", RuleKind::Atomic},  // 8
    {"html_raw", RuleKind::Normal},  // 9
    {"html_raw_start_tag", RuleKind::Normal},  // 10
    {"html_raw_end_tag", RuleKind::Normal},  // 11
    {"html_raw_content", RuleKind::Atomic},  // 12
    {"html_raw_tag_name", RuleKind::Atomic},  // 13
    {"html_text_container", RuleKind::Normal},  // 14
    {"html_script", RuleKind::Normal},  // 15
    {"html_script_start_tag", RuleKind::Normal},  // 16
    {"html_script_end_tag", RuleKind::Normal},  // 17
    {"html_script_content", RuleKind::Normal},  // 18
    {"html_script_text", RuleKind::Atomic},  // 19
    {"html_script_tag_name", RuleKind::Atomic},  // 20
    {"html_style", RuleKind::Normal},  // 21
    {"html_style_start_tag", RuleKind::Normal},  // 22
    {"html_style_end_tag", RuleKind::Normal},  // 23
    {"html_style_content", RuleKind::Normal},  // 24
    {"html_style_text", RuleKind::Atomic},  // 25
    {"html_style_tag_name", RuleKind::Atomic},  // 26
    {"html_textarea", RuleKind::Normal},  // 27
    {"html_textarea_start_tag", RuleKind::Normal},  // 28
    {"html_textarea_end_tag", RuleKind::Normal},  // 29
    {"html_textarea_content", RuleKind::Normal},  // 30
    {"html_textarea_text", RuleKind::Atomic},  // 31
    {"html_textarea_tag_name", RuleKind::Atomic},  // 32
    {"html_title", RuleKind::Normal},  // 33
    {"html_title_start_tag", RuleKind::Normal},  // 34
    {"html_title_end_tag", RuleKind::Normal},  // 35
    {"html_title_content", RuleKind::Normal},  // 36
    {"html_title_text", RuleKind::Atomic},  // 37
    {"html_title_tag_name", RuleKind::Atomic},  // 38
    {"html_tag", RuleKind::Normal},  // 39
    {"html_start_tag", RuleKind::CompoundAtomic},  // 40
    {"html_end_tag", RuleKind::CompoundAtomic},  // 41
    {"html_self_closing_tag", RuleKind::CompoundAtomic},  // 42
    {"html_tag_name", RuleKind::Atomic},  // 43
    {"html_attribute", RuleKind::Normal},  // 44
    {"html_meta_attribute_name", RuleKind::Atomic},  // 45
    {"html_attribute_name", RuleKind::Atomic},  // 46
    {"html_attribute_value", RuleKind::Normal},  // 47
    {"double_quoted_value", RuleKind::Atomic},  // 48
    {"single_quoted_value", RuleKind::Atomic},  // 49
    {"unquoted_value", RuleKind::Atomic},  // 50
    {"template_expression", RuleKind::CompoundAtomic},  // 51
    {"template_comment", RuleKind::Atomic},  // 52
    {"template_comment_content", RuleKind::Atomic},  // 53
    {"text", RuleKind::Atomic},  // 54
    {"python_expr", RuleKind::CompoundAtomic},  // 55
    {"python_comment", RuleKind::Atomic},  // 56
    {"python_str_triple_double", RuleKind::Atomic},  // 57
    {"python_str_triple_single", RuleKind::Atomic},  // 58
    {"python_str_double", RuleKind::Atomic},  // 59
    {"python_str_single", RuleKind::Atomic},  // 60
    {"python_esc", RuleKind::Silent},  // 61
    {"python_nested_curly", RuleKind::Silent},  // 62
    {"python_other_char", RuleKind::Normal},  // 63
    {"fill_data_pattern", RuleKind::CompoundAtomic},  // 64
    {"fill_data_destructure", RuleKind::Normal},  // 65
    {"fill_data_item", RuleKind::Normal},  // 66
    {"fill_data_rest", RuleKind::Normal},  // 67
    {"fill_data_field", RuleKind::Normal},  // 68
    {"fill_data_identifier", RuleKind::Atomic},  // 69
    {"fill_data_ws", RuleKind::Silent},  // 70
    {"fill_data_ws_required", RuleKind::Silent},  // 71
    {"spacing", RuleKind::CompoundAtomic},  // 72
    {"spacing_with_whitespace", RuleKind::CompoundAtomic},  // 73
    {"WHITESPACE", RuleKind::Silent},  // 74
}};

}  // namespace

// The rule must be one of the enumerators, 0 to 74, as the index is not checked. The returned view
// may be kept, because it points at a literal.
std::string_view rule_name(Rule rule) { return kRules[static_cast<std::size_t>(rule)].name; }

// Needs an enumerator, as rule_name does. Changing a kind in the table does not by itself alter
// how a rule matches: ParserRuntime::rule takes its kind as a template argument, which this
// function, not being constexpr, cannot supply.
RuleKind rule_kind(Rule rule) { return kRules[static_cast<std::size_t>(rule)].kind; }

}  // namespace zelvo::grammar
