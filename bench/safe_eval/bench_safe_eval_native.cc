// The sandbox's paths without the interpreter around them, over a file of
// expressions: the Python expression language's parse_expression (the check
// and names that the template parser asks for every expression), the full
// rewrite with names, and safe_eval's rewrite to source. bench_safe_eval.py
// writes the file and runs this driver.
//
//   bench_safe_eval_native FILE [rounds=5]
//
// FILE holds records "<byte length>\n<bytes>\n". Prints one JSON line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/testing/tool_io.h"
#include "expression_lang/language.h"
#include "safe_eval/safe_eval.h"

namespace {

template <class Fn>
double best_ns(const std::vector<std::string>& texts, int rounds, Fn fn) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    std::size_t ok = 0;
    for (const std::string& t : texts) ok += fn(t);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok == 0 && !texts.empty()) std::abort();
    if (s < best) best = s;
  }
  return texts.empty() ? 0 : best / static_cast<double>(texts.size()) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_safe_eval_native FILE [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> texts;
  if (!zelvo::test_support::read_record_file(argv[1], texts)) {
    std::fprintf(stderr, "bench_safe_eval_native: cannot read the records of %s\n", argv[1]);
    return 2;
  }
  const auto& python = zelvo::lang::language_backend(zelvo::lang::HostLanguage::Python);
  double parse = best_ns(texts, rounds, [&](const std::string& t) { return python.parse_expression(t).ok(); });
  double transform = best_ns(texts, rounds, [](const std::string& t) { return zelvo::sandbox::safe_eval_transform(t).ok(); });
  double source = best_ns(texts, rounds, [](const std::string& t) { return zelvo::sandbox::safe_eval(t).ok(); });
  std::printf("{\"expressions\": %zu, \"parse_expression_ns\": %.1f, \"transform_ns\": %.1f, \"safe_eval_ns\": %.1f}\n",
              texts.size(), parse, transform, source);
  return 0;
}
