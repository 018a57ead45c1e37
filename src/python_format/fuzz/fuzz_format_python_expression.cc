// libFuzzer target: any text through format_python_expression at a width and
// line ending taken from the first byte. Results must come back without a
// crash; a successful result must format to itself again.
//
//   clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     src/python_format/fuzz/fuzz_format_python_expression.cc src/python_format/*.cc \
//     src/python_syntax/*.cc src/common/utf8.cc src/common/unicode.cc \
//     $(pkg-config --cflags --libs icu-uc icu-i18n) -o /tmp/fuzz_pyfmt
//   /tmp/fuzz_pyfmt -max_total_time=600 -max_len=512
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "python_format/expression_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kEndings[] = {"\n", "\r\n", "\r"};
  std::size_t width = (data[0] & 0x3f) * 2;
  std::string_view nl = kEndings[(data[0] >> 6) % 3];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto once = zelvo::python_format::format_python_expression(text, width, nl);
  if (once.ok()) {
    auto twice = zelvo::python_format::format_python_expression(*once, width, nl);
    if (!twice.ok() || *twice != *once) std::abort();
  }
  return 0;
}
