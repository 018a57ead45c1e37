// Text scans over the bodies of `script` and `style` elements and over what a
// caller's formatter returns for them: can the text be re-indented and moved
// to a line of its own without changing what it means, and its neutral form.
//
// None of these parses JavaScript or CSS; the scans are lexer-lite and lean
// to "unsafe" where text alone cannot tell (a "/" that may be a division).
#pragma once

#include <string>
#include <string_view>

namespace zelvo::template_format {

// `text` with line feeds only, without its leading and trailing blank lines
// and without the indentation (spaces and tabs, one column each) that all its
// non-blank lines share.
std::string dedent_embedded_source(std::string_view text);

// True when `text` holds a token that spans a line break and whose inner white
// space matters (a string continued with a backslash, a multi-line comment or
// template literal), so that re-indenting its lines would change it. CSS rules
// when `is_css`, else JavaScript rules.
bool has_multiline_sensitive_token(std::string_view text, bool is_css);

// True when `text` starts with a marker that only means something at the very
// start of a file: a byte-order mark, "#!" (JavaScript) or "@charset" in any
// letter case (CSS).
bool starts_with_position_sentinel(std::string_view text, bool is_css);

}  // namespace zelvo::template_format
