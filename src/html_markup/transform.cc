/*
 * Copies markup from a Reader to an output string event by event, adding attributes to start tags
 * on the way. The depth of open elements is the only state carried between events besides the
 * output, and it decides which tags are at the root level. Void elements are closed within their
 * start tag and leave the depth alone, so their end tags have to be dropped as well. The first
 * reader error ends the transform, and the output so far is not returned.
 */
#include "html_markup/transform.h"

#include <algorithm>
#include <cstdint>

#include "html_markup/reader.h"
#include "html_markup/scan.h"

namespace zelvo::html {
namespace {

// ` name=""` for each name.
std::string splice_text(std::span<const std::string> names) {
  // No names give an empty string, so the splice can be appended without a check.
  std::string out;
  for (const std::string& name : names) {
    out += ' ';
    out += name;
    out += "=\"\"";
  }
  return out;
}

}  // namespace

Result<TransformedHtml> transform_html(std::string_view html,
                                       std::span<const std::string> root_attributes,
                                       std::span<const std::string> all_attributes,
                                       const TransformOptions& options) {
  Reader reader(html, {.check_end_names = options.check_end_names});
  const std::string root_splice = splice_text(root_attributes);
  const std::string all_splice = splice_text(all_attributes);
  TransformedHtml out;
  // Room for every tag to receive both splices, so the output never moves.
  const std::size_t tags = static_cast<std::size_t>(std::count(html.begin(), html.end(), '<'));
  // The root splice is counted for at most 64 tags: with 100 tags and an 8-byte splice, 512 bytes
  // are set aside for it. With more root tags the string may still grow.
  out.html.reserve(html.size() + tags * all_splice.size() + root_splice.size() * std::min<std::size_t>(tags, 64));
  // Counts open elements; 64 bits, so no run of end tags can wrap it.
  std::int64_t depth = 0;
  for (;;) {
    ZELVO_TRY(Event e, reader.next());
    switch (e.kind) {
      case EventKind::EndOfInput: return out;
      case EventKind::StartTag:
      case EventKind::EmptyTag: {
        const bool is_void = is_void_element(e.name);
        const bool root = depth == 0;
        // An offset and not a pointer, since the appends below may move the buffer; the 1 steps
        // over the "<".
        const std::size_t tag_start = out.html.size() + 1;
        out.html += '<';
        out.html += e.text;
        if (root) out.html += root_splice;
        out.html += all_splice;
        if (options.track) {
          QuotedAttribute attr;
          std::string_view tag(out.html.data() + tag_start, out.html.size() - tag_start);
          // Must come after the splices, as added attributes can match too. The view into the
          // output is valid only until the next append, so the value is copied before the tag is
          // closed.
          if (find_quoted_attribute(tag, *options.track, attr)) {
            std::vector<std::string> added;
            // Same order as the splices above: root names first, then the ones for every tag.
            if (root) added.assign(root_attributes.begin(), root_attributes.end());
            added.insert(added.end(), all_attributes.begin(), all_attributes.end());
            out.captured.emplace_back(std::string(attr.value), std::move(added));
          }
        }
        // `<br>` becomes `<br/>`. Neither form raises the depth, since no end tag will be written
        // to lower it.
        if (e.kind == EventKind::EmptyTag || is_void) {
          out.html += "/>";
        } else {
          out.html += '>';
          ++depth;
        }
        break;
      }
      case EventKind::EndTag:
        if (is_void_element(e.name)) break;  // written as part of its empty-element tag
        out.html += "</";
        out.html += e.text;
        out.html += '>';
        --depth;
        break;
      case EventKind::Text: out.html += e.text; break;
      case EventKind::Comment:
        out.html += "<!--";
        out.html += e.text;
        out.html += "-->";
        break;
      case EventKind::CData:
        out.html += "<![CDATA[";
        out.html += e.text;
        out.html += "]]>";
        break;
      case EventKind::Instruction:
        out.html += "<?";
        out.html += e.text;
        out.html += "?>";
        break;
      case EventKind::Doctype:
        out.html += "<!DOCTYPE ";
        out.html += e.text;
        out.html += '>';
        break;
    }
  }
}

}  // namespace zelvo::html
