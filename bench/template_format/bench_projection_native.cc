// The contract projection without the interpreter around it, over template
// files of growing size: the parse alone, the parse with the projection (what
// verification pays per text), and the comparison of two projections with
// their listings; and the share of the formatter's proof in a whole format:
// the passes over the input against the eight verification steps. A linear
// cost shows as an even time per byte across sizes.
//
//   bench_projection_native [rounds=5] FILE...
//
// Prints one JSON line per file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "expression_lang/language.h"
#include "template_format/contract_projection.h"
#include "template_format/passes.h"
#include "template_format/verification.h"
#include "template_parser/parser.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of `rounds` runs of `fn`, in milliseconds.
template <class Fn>
double best_ms(int rounds, Fn fn) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s rounds FILE...\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  using namespace zelvo;
  for (int f = 2; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto& python = lang::language_backend(lang::HostLanguage::Python);
    bool ok = true;
    const double parse = best_ms(rounds, [&] { ok &= parser::parse_template_ast(text, python).ok(); });
    template_format::DocumentProjection kept;
    const double project = best_ms(rounds, [&] {
      auto p = template_format::build_contract_projection(text, {});
      ok &= p.ok();
      if (p.ok()) kept = std::move(p).value();
    });
    auto other = template_format::build_contract_projection(text, {});
    ok &= other.ok();
    bool equal = false;
    const double compare = best_ms(rounds, [&] { equal = other.ok() && kept == *other; });
    std::size_t listing = 0;
    const double list = best_ms(rounds, [&] { listing = template_format::debug_listing(kept).size(); });
    std::optional<template_format::FormatPassResult> first;
    const double passes = best_ms(rounds, [&] {
      auto r = template_format::run_format_passes(text, {});
      ok &= r.ok();
      if (r.ok()) first = std::move(r).value();
    });
    const double verify = best_ms(rounds, [&] {
      ok &= first && template_format::verify_formatted_output(text, {}, *first).ok();
    });
    std::printf(
        "{\"file\": \"%s\", \"bytes\": %zu, \"ok\": %s, \"parse_ms\": %.3f, \"parse_and_project_ms\": %.3f, "
        "\"projection_only_ms\": %.3f, \"ns_per_byte\": %.1f, \"compare_ms\": %.3f, \"equal\": %s, "
        "\"listing_ms\": %.3f, \"listing_bytes\": %zu, \"passes_ms\": %.3f, \"verification_ms\": %.3f}\n",
        argv[f], text.size(), ok ? "true" : "false", parse, project, project - parse,
        project * 1e6 / static_cast<double>(std::max<std::size_t>(1, text.size())), compare,
        equal ? "true" : "false", list, listing, passes, verify);
  }
  return 0;
}
