// Fixed name lists of the template language: HTML void elements, the reserved
// structural tags, the directive names and the attribute names of each
// structural tag. Published to Python as constants and read by the validator,
// so both see one list.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace zelvo::ast {

inline constexpr std::array<std::string_view, 14> kHtmlVoidElements = {
    "area", "base", "br", "col", "embed", "hr", "img",
    "input", "link", "meta", "param", "source", "track", "wbr"};

inline constexpr std::array<std::string_view, 8> kReservedTagNames = {
    "z-if", "z-elif", "z-else", "z-for", "z-empty", "z-raw", "z-fill", "z-slot"};

inline constexpr std::array<std::string_view, 10> kDirectiveNames = {
    "z-if", "z-elif", "z-else", "z-for", "z-empty",
    "z-bind", "#z-key", "#z-ignore", "$z-props", "z-$z-props"};

namespace detail {
inline constexpr std::string_view kCond[] = {"cond"};
inline constexpr std::string_view kEach[] = {"each"};
inline constexpr std::string_view kFillAttributes[] = {"name", "z-name", "data", "fallback",
                                                       "z-bind"};
inline constexpr std::string_view kSlotAttributes[] = {
    "name", "z-name", "required", "z-required", "z-bind",
    "z-if", "z-elif", "z-else", "z-for", "z-empty"};
}  // namespace detail

struct StructuralTagAttributes {
  std::string_view tag;
  std::span<const std::string_view> attributes;
};

inline constexpr std::array<StructuralTagAttributes, 8> kStructuralTagAttributes = {{
    {"z-if", detail::kCond},
    {"z-elif", detail::kCond},
    {"z-else", {}},
    {"z-for", detail::kEach},
    {"z-empty", {}},
    {"z-raw", {}},
    {"z-fill", detail::kFillAttributes},
    {"z-slot", detail::kSlotAttributes},
}};

}  // namespace zelvo::ast
