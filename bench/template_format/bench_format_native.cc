// format_template without the interpreter around it: formats each file
// `calls` times through the formatter's entry (the passes and the whole
// verification) and prints the time per call. Made for instruction counts
// (callgrind, `perf stat -e instructions:u`) of whole calls: run it with N and
// 2N calls and take the difference, so that loading and the first call's
// tables cancel out.
//
//   bench_format_native CALLS FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "template_format/driver.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CALLS FILE...\n", argv[0]);
    return 2;
  }
  const int calls = std::max(0, std::atoi(argv[1]));
  using Clock = std::chrono::steady_clock;
  int status = 0;
  for (int f = 2; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t out_bytes = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
      auto r = zelvo::template_format::format_template_source(text, {});
      if (!r.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[f], r.error().message.c_str());
        status = 1;
        break;
      }
      out_bytes = r->size();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("%s: %zu bytes in, %zu out, %.3f ms per call\n", argv[f], text.size(), out_bytes,
                calls ? ms / calls : 0.0);
  }
  return status;
}
