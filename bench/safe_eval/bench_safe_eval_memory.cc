// The memory of one safe_eval rewrite without the interpreter: reads the
// expression from FILE (its bytes, as they are), rewrites it in chunks of
// 1 MiB as the module does, releases each chunk as a reader would, and prints
// one JSON line with the input and output sizes and the growth of the peak
// resident set over the call: the peak is started afresh just before the call
// where the system allows it (else the growth is over the peak of reading the
// file). bench_safe_eval_scaling.py runs it beside the interpreters; under
// `valgrind --tool=massif` it shows where the peak is.
//
//   bench_safe_eval_memory FILE
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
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

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// Starts the peak resident set afresh at the current one.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return out.good() && status_kib("VmHWM") >= 0;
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
  const bool fresh = reset_peak();
  const long before = fresh ? status_kib("VmRSS") : peak_kib();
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
              ((fresh ? status_kib("VmHWM") : peak_kib()) - before) * 1024);
  return 0;
}
