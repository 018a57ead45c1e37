// The memory of one safe_eval rewrite without the interpreter: reads the
// expression from FILE (its bytes, as they are), rewrites it in chunks of
// 1 MiB as the module does, releases each chunk as a reader would, and prints
// one JSON line with the input and output sizes and the growth of the peak
// resident set over the call. bench_safe_eval_scaling.py runs it beside the
// interpreters; under `valgrind --tool=massif` it shows where the peak is.
//
//   bench_safe_eval_memory FILE
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "safe_eval/safe_eval.h"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_safe_eval_memory FILE\n");
    return 2;
  }
  std::string text;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "bench_safe_eval_memory: cannot read %s\n", argv[1]);
      return 2;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    text = std::move(whole).str();
  }
  const long before = peak_kib();
  std::size_t output = 0;
  {
    auto rewritten = zelvo::sandbox::safe_eval_chunks(text, std::size_t{1} << 20);
    if (!rewritten.ok()) {
      std::fprintf(stderr, "bench_safe_eval_memory: %s\n", rewritten.error().message.c_str());
      return 1;
    }
    for (std::string& chunk : std::move(rewritten).value().take_chunks()) {
      output += chunk.size();
      std::string().swap(chunk);
    }
  }
  std::printf("{\"input\": %zu, \"output\": %zu, \"growth\": %ld}\n", text.size(), output,
              (peak_kib() - before) * 1024);
  return 0;
}
