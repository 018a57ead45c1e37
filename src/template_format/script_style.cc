/*
 * Picks the language of a script or style body. The element's name sets a default, JavaScript or
 * CSS, and the `type` attribute can then only keep that default or turn it into Unsupported. The
 * element kind is left alone by these later steps, so an unsupported body still says which element
 * it came from.
 */
#include "template_format/script_style.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/ascii.h"

namespace zelvo::template_format {
namespace {

// The JavaScript MIME type essences, and "module".
constexpr std::array<std::string_view, 17> kJavaScriptTypes = {
    "module",
    "text/jscript",
    "text/ecmascript",
    "text/javascript",
    "text/livescript",
    "text/x-ecmascript",
    "text/x-javascript",
    "text/javascript1.0",
    "text/javascript1.1",
    "text/javascript1.2",
    "text/javascript1.3",
    "text/javascript1.4",
    "text/javascript1.5",
    "application/ecmascript",
    "application/javascript",
    "application/x-ecmascript",
    "application/x-javascript",
};

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_html_space(std::string_view s) {
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<EmbeddedBodyClass> classify_embedded_body(const ast::AttrList& attrs,
                                                        std::string_view tag_name) {
  EmbeddedBodyClass out;
  if (ascii::iequals(tag_name, "script")) {
    out = {EmbeddedElement::Script, EmbeddedLanguage::JavaScript};
  } else if (ascii::iequals(tag_name, "style")) {
    out = {EmbeddedElement::Style, EmbeddedLanguage::Css};
  } else {
    return std::nullopt;
  }
  const ast::HtmlAttr* type = nullptr;
  for (const ast::HtmlAttr& a : attrs) {
    // Keys are compared without regard to case, so `type` and `TYPE` on one tag count as two and
    // make the language Unsupported, even when their values agree.
    if (!ascii::iequals(a.key_text(), "type")) continue;
    if (type) {
      out.language = EmbeddedLanguage::Unsupported;
      return out;
    }
    type = &a;
  }
  if (!type) return out;
  // Only a Static attribute is read as literal text; any other kind gives no fixed value to
  // compare.
  if (type->kind != ast::HtmlAttrKind::Static) {
    out.language = EmbeddedLanguage::Unsupported;
    return out;
  }
  // A `type` without a value, or with only white space in it, keeps the element's default.
  if (!type->inner_value()) return out;
  std::string_view value = trim_html_space(type->inner_value()->content);
  if (value.empty()) return out;
  if (out.element == EmbeddedElement::Style) {
    if (!ascii::iequals(value, "text/css")) out.language = EmbeddedLanguage::Unsupported;
    return out;
  }
  // The whole trimmed value must equal a list entry: " Text/JavaScript " matches,
  // "text/javascript; charset=utf-8" does not.
  std::string lowered = ascii::lower(value);
  if (std::find(kJavaScriptTypes.begin(), kJavaScriptTypes.end(), lowered) == kJavaScriptTypes.end()) {
    out.language = EmbeddedLanguage::Unsupported;
  }
  return out;
}

FormatError verbatim_body_error(std::uint64_t start, std::uint64_t end) {
  return span_mismatch_error("verbatim body is not valid UTF-8 source", start, end);
}

}  // namespace zelvo::template_format
