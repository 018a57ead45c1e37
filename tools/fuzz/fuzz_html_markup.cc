// libFuzzer harness for the HTML markup library: mark_html, transform_html and
// the Alpine scan over arbitrary bytes. Checks, besides the sanitizers, that
// marking with no root attributes loses no byte.
//
//   clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     tools/fuzz/fuzz_html_markup.cc src/html_markup/*.cc -o /tmp/fuzz_html_markup
//   /tmp/fuzz_html_markup -max_total_time=600 -max_len=4096
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html_markup/marker.h"
#include "html_markup/transform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> none;
  const std::vector<std::string> root = {"data-r"};
  const std::vector<std::string> all = {"id", "x-a"};

  zelvo::html::MarkedHtml plain = zelvo::html::mark_html(html, none, "id");
  if (plain.segments.size() != plain.placeholders.size() + 1) std::abort();
  std::string joined = plain.segments[0];
  for (std::size_t i = 0; i < plain.placeholders.size(); ++i) {
    joined += plain.placeholders[i].placeholder_html;
    joined += plain.segments[i + 1];
  }
  if (joined != html) std::abort();

  zelvo::html::mark_html(html, root, "ID");
  zelvo::html::has_alpine_attribute(html);
  for (bool check : {false, true}) {
    (void)zelvo::html::transform_html(html, root, all, {.check_end_names = check, .track = "id"});
  }
  return 0;
}
