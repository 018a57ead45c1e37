// Layout classification of body elements, as the contract projection reads it;
// to be replaced by the formatter's own classification once it lands.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>
#include "template_ast/ast.h"
namespace zelvo::template_format {
enum class FlowKind : std::uint8_t { Block, Inline, Control, Ignorable };
enum class ControlTag : std::uint8_t { None, If, Elif, Else, For, Empty };
struct ElementLayout { std::uint8_t tag_form = 0; FlowKind lead = FlowKind::Inline; FlowKind trail = FlowKind::Inline; ControlTag control = ControlTag::None; };
enum class BodyMode : std::uint8_t { TopLevel, BlockContainer, InlineContainer, Verbatim };
std::vector<ElementLayout> classify_layout(const std::vector<ast::TemplateElement>& elements, std::optional<std::string_view> parent);
BodyMode body_mode(std::string_view name);
}
