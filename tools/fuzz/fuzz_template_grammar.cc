// libFuzzer target: the streamed run of the template grammar (as the tree
// builder uses it) against the whole run on the same text: the same success,
// the same top-level elements with their inner matches (python_expr without
// any in the streamed run), and the same error. Valid UTF-8 texts of up to 1
// KiB are also run through the literal reference recogniser of the tests
// (whose ANY takes a malformed sequence differently from the byte scans of
// the grammar, which are exact on well-formed text), whose matches or
// farthest position and expected rules the whole run must repeat (it checks
// the direct paths of the first run, which the error report's run never
// takes). Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "template_grammar/grammar.h"
#include "template_grammar/tests/reference_grammar.h"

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
  if (size <= 1024 && zelvo::utf8::is_valid(input)) {
    zelvo::grammar::testing::ReferenceGrammar reference(input);
    if (reference.run(Rule::template_) != whole.ok()) differ("reference success");
    if (whole.ok()) {
      if (zelvo::grammar::format_matches(reference.take_matches().top_level()) !=
          zelvo::grammar::format_matches(whole->top_level())) {
        differ("reference matches");
      }
    } else if (whole.error().variant == zelvo::grammar::GrammarError::Variant::ExpectedRules) {
      // (Braces nested too deep fail with a message of their own instead.)
      const zelvo::grammar::GrammarError expected = reference.expected_rules();
      if (expected.start != whole.error().start || expected.positives != whole.error().positives ||
          expected.negatives != whole.error().negatives) {
        differ("reference error");
      }
    }
  }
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
