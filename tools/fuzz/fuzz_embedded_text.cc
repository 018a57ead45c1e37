// libFuzzer harness for the text entry points of the template formatter that
// need no whole template: the scans over script and style bodies, the layout
// of a provider's output, the screening of one body, a reply's field checks,
// and the Python loop-clause and attribute paths. The first input byte picks
// options (language, indent, line ending); the rest is the text. Checks that
// nothing crashes and these properties:
//   - dedent has no "\r", no blank first or last line, and is idempotent;
//   - an output laid out under its element dedents back to the same text;
//   - the screening of a body yields at most one request or notice, and a
//     request's normalized text is the body's dedent.
// Build and run (ICU and OpenSSL from the system):
//
//   tools/fuzz/fuzz_embedded_text.sh 300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "template_format/embedded_format.h"
#include "template_format/embedded_regions.h"
#include "template_format/embedded_text.h"
#include "template_format/python_regions.h"

namespace tf = zelvo::template_format;

namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos; }

void check_dedent(std::string_view text) {
  std::string d = tf::dedent_embedded_source(text);
  if (d.find('\r') != std::string::npos) std::abort();
  if (!d.empty()) {
    std::string_view first = std::string_view(d).substr(0, d.find('\n'));
    std::string_view last = std::string_view(d).substr(d.rfind('\n') == std::string::npos ? 0 : d.rfind('\n') + 1);
    if (is_blank(first) || is_blank(last)) std::abort();
  }
  if (tf::dedent_embedded_source(d) != d) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool is_css = options & 1;
  const std::uint64_t indent = (options >> 1) & 7;
  const std::string_view newline = (options & 0x30) == 0x10 ? "\r\n" : (options & 0x30) == 0x20 ? "\r" : "\n";

  if (zelvo::utf8::is_valid(text)) check_dedent(text);
  (void)tf::has_multiline_sensitive_token(text, is_css);
  (void)tf::starts_with_position_sentinel(text, is_css);

  // Dedent and layout properties: bodies reach them only as valid UTF-8.
  if (zelvo::utf8::is_valid(text)) {
    std::string laid_out = tf::reindent_embedded_output(text, indent, newline);
    if (tf::dedent_embedded_source(laid_out) != tf::dedent_embedded_source(text)) std::abort();
  }

  tf::EmbeddedRegion region{0, text.size(), indent,
                            is_css ? tf::EmbeddedLanguage::Css : tf::EmbeddedLanguage::JavaScript,
                            is_css ? tf::EmbeddedElement::Style : tf::EmbeddedElement::Script, 0};
  auto screened = tf::screen_embedded_regions(text, newline, {}, {region});
  if (screened.ok()) {
    if (screened->requests.size() + screened->notices.size() > 1) std::abort();
    if (!screened->requests.empty() && screened->requests[0].normalized != tf::dedent_embedded_source(text)) {
      std::abort();
    }
  } else if (zelvo::utf8::is_boundary(text, 0) && zelvo::utf8::is_boundary(text, text.size())) {
    std::abort();
  }

  if (options & 0x40) {
    // The Python paths parse and format; keep them to shorter texts.
    if (text.size() <= 512 && zelvo::utf8::is_valid(text)) {
      (void)tf::format_loop_clause(text, indent * 12, newline);
      zelvo::ast::HtmlAttr attr;
      zelvo::ast::Token key;
      key.content = ":value";
      attr.set_key(key);
      // Token texts are views: the value's text is the input itself.
      zelvo::ast::Token inner;
      inner.content = text;
      attr.set_inner_value(inner);
      attr.quote_char = (options & 0x80) ? std::optional<char32_t>('"') : std::nullopt;
      attr.kind = zelvo::ast::HtmlAttrKind::Expression;
      (void)tf::format_attribute_value("div", attr, indent * 10, newline);
    }
  } else {
    (void)tf::validate_embedded_reply(tf::EmbeddedReply{std::string(text.substr(0, 12)), "p", "r",
                                                        std::string(text), std::nullopt, std::nullopt});
  }
  return 0;
}
