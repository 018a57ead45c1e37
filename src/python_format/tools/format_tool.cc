// Test and benchmark tool: formats expressions read from a record file (each
// record: its byte length, a line feed, the bytes, a line feed) and writes one
// JSON object per record and width on its own line:
//
//   python_format_tool --widths 0,10,80 FILE
//     {"module": <wrapper module formatted at W + 2>, "result": <the
//      adapter's result>, "again": <the adapter's result formatted again>}
//     with "module_error", "error" or "again_error" in place of a failed step.
//   python_format_tool --bench ROUNDS --width W FILE
//     {"expressions": N, "rounds": R, "seconds": S}: the adapter alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/tool_io.h"
#include "python_format/expression_adapter.h"
#include "python_format/python_format.h"

namespace {

using zelvo::python_format::format_python_expression;

using zelvo::test_support::append_json_string;
using zelvo::test_support::read_record_file;

void add_field(std::string& out, const char* name, const zelvo::Result<std::string>& r, const char* error_name) {
  out += '"';
  out += r.ok() ? name : error_name;
  out += "\":";
  append_json_string(out, r.ok() ? *r : r.error().message);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> widths;
  int rounds = 0;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--widths" && i + 1 < argc) {
      std::stringstream ss(argv[++i]);
      std::string w;
      while (std::getline(ss, w, ',')) widths.push_back(std::stoul(w));
    } else if (a == "--width" && i + 1 < argc) {
      widths.push_back(std::stoul(argv[++i]));
    } else if (a == "--bench" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  std::vector<std::string> texts;
  if (!path || widths.empty() || !read_record_file(path, texts)) {
    std::fprintf(stderr, "usage: python_format_tool (--widths W,... | --bench N --width W) FILE\n");
    return 2;
  }
  if (rounds > 0) {
    std::size_t failures = 0;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const std::string& t : texts) failures += !format_python_expression(t, widths[0], "\n").ok();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"expressions\": %zu, \"rounds\": %d, \"seconds\": %.6f, \"failures\": %zu}\n", texts.size(),
                rounds, seconds, failures / static_cast<std::size_t>(rounds));
    return 0;
  }
  std::string out;
  for (const std::string& t : texts) {
    for (std::size_t w : widths) {
      std::string module = "x((\n" + t + "\n))\n";
      zelvo::python_format::Settings settings;
      settings.line_width = w + 2;
      settings.indent_width = 2;
      auto formatted = zelvo::python_format::format_statement_module(module, settings);
      auto result = format_python_expression(t, w, "\n");
      out += '{';
      add_field(out, "module", formatted, "module_error");
      out += ',';
      add_field(out, "result", result, "error");
      if (result.ok()) {
        out += ',';
        add_field(out, "again", format_python_expression(*result, w, "\n"), "again_error");
      }
      out += "}\n";
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
