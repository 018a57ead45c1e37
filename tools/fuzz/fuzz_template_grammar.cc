// libFuzzer target: the streamed run of the template grammar (as the tree
// builder uses it) against the whole run on the same text: the same success,
// the same top-level elements with their inner matches (python_expr without
// any in the streamed run), and the same error. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "template_grammar/grammar.h"

namespace {

using zelvo::grammar::GrammarMatch;
using zelvo::grammar::Rule;

void describe(GrammarMatch m, bool expression_insides, std::string& out) {
  out += '(';
  out += zelvo::grammar::rule_name(m.rule());
  out += ' ' + std::to_string(m.start()) + ' ' + std::to_string(m.end());
  if (expression_insides || m.rule() != Rule::python_expr) {
    for (GrammarMatch inner : m.inner()) describe(inner, expression_insides, out);
  }
  out += ')';
}

struct Collect final : zelvo::grammar::ElementSink {
  std::vector<std::string> elements;
  void top_level_element(GrammarMatch m) override {
    std::string s;
    describe(m, true, s);
    elements.push_back(std::move(s));
  }
};

[[noreturn]] void differ(const char* what) {
  std::fprintf(stderr, "streamed and whole runs differ: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto whole = zelvo::grammar::grammar_parse(Rule::template_, input);
  Collect sink;
  auto streamed = zelvo::grammar::grammar_parse_elements(input, sink);
  if (whole.ok() != streamed.ok()) differ("success");
  if (!whole.ok()) {
    if (zelvo::grammar::render_grammar_error(whole.error()) !=
        zelvo::grammar::render_grammar_error(streamed.error())) {
      differ("error");
    }
    return 0;
  }
  std::vector<std::string> want;
  for (GrammarMatch m : whole->top_level().front().inner()) {
    if (m.rule() != Rule::template_element) continue;
    std::string s;
    describe(m, false, s);
    want.push_back(std::move(s));
  }
  if (want != sink.elements) differ("elements");
  return 0;
}
