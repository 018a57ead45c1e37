// Script and style bodies: kept byte for byte by the formatter; their language
// (from the element's name and its `type` attribute) decides whether the
// embedded-format protocol offers them to a JavaScript or CSS formatter.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

struct EmbeddedBodyClass {
  EmbeddedElement element = EmbeddedElement::Script;
  EmbeddedLanguage language = EmbeddedLanguage::JavaScript;
};

// The class of a `script` or `style` element's body; nothing for other tags.
std::optional<EmbeddedBodyClass> classify_embedded_body(const ast::AttrList& attrs,
                                                        std::string_view tag_name);

// "verbatim body is not valid UTF-8 source" for the body [start, end).
FormatError verbatim_body_error(std::uint64_t start, std::uint64_t end);

}  // namespace zelvo::template_format
