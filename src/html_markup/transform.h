// The HTML attribute transform: read HTML as markup events, add attributes to
// start tags (some only at the root level, some everywhere), write every event
// back, and report which attributes went onto the elements that carry a tracked
// attribute. Markup the reader cannot read is an error, with the reader's text.
//
//   auto out = transform_html(R"(<div data-id="1"><p>Hi</p></div>)", {"data-root"},
//                             {"data-v"}, {.track = "data-id"});
//   // out->html == R"(<div data-id="1" data-root="" data-v=""><p data-v="">Hi</p></div>)"
//   // out->captured == {{"1", {"data-root", "data-v"}}}
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace zelvo::html {

struct TransformOptions {
  bool check_end_names = false;
  // Report the attributes added to elements that have this attribute (quoted).
  std::optional<std::string_view> track;
};

struct TransformedHtml {
  std::string html;
  // (tracked attribute's value, attributes added), in document order; a value
  // may repeat (the caller keeps the last list under the first position).
  std::vector<std::pair<std::string, std::vector<std::string>>> captured;
};

Result<TransformedHtml> transform_html(std::string_view html,
                                       std::span<const std::string> root_attributes,
                                       std::span<const std::string> all_attributes,
                                       const TransformOptions& options);

}  // namespace zelvo::html
