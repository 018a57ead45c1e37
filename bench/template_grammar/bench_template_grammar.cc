// Throughput of the template grammar alone: `grammar_parse` from the rule
// `template` over a large, realistic template generated here deterministically
// (HTML pages with nested elements, attributes of every value form, template
// expressions with strings and nested braces, template and HTML comments, text
// containers and raw blocks).
//
// The streamed run (`grammar_parse_elements`, as the tree builder uses it) is
// timed beside the whole run.
//
//   bench_template_grammar [kilobytes=256] [seconds=2]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "template_grammar/grammar.h"

namespace {

// A small deterministic generator (xorshift) so every run parses the same text.
struct Rng {
  // The state must start non-zero: shifts and xors of zero give zero, so a zero seed would yield 0
  // forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Returns 0 to n - 1 by remainder; n must not be zero. Each call advances the state once, so
  // adding or reordering calls changes the text generated after it.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur",
                              "adipiscing", "elit", "sed", "do", "eiusmod", "tempor",
                              "incididunt", "ut", "labore", "et", "dolore", "magna"};
const char* const kTags[] = {"div", "section", "article", "span", "p", "li", "a", "button"};
// Some entries cannot be ended by a scan for the first `}}`: one holds `}}` inside a string
// literal, and another nests a list in a dict literal.
const char* const kExprs[] = {
    "user.name",
    "item.price * quantity",
    "format_date(post.created_at, 'YYYY-MM-DD')",
    "{'a': 1, 'b': [x for x in items if x]}['a']",
    "\"}}\" if closing else ''",
    "title | upper",
    "len(items) > 0 and items[0].label",
    "f\"{first} {last}\"",
};

// Appends n words with one space between neighbours and none at either end, so callers add their
// own separators.
void words(Rng& rng, std::string& out, int n) {
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng.below(std::size(kWords))];
  }
}

void expression(Rng& rng, std::string& out) {
  out += "{{ ";
  out += kExprs[rng.below(std::size(kExprs))];
  out += " }}";
}

// Appends 0 to 3 attributes, each bringing its own leading space. The draws are independent, so
// one element can repeat an attribute name.
void attributes(Rng& rng, std::string& out) {
  int n = static_cast<int>(rng.below(4));
  for (int i = 0; i < n; ++i) {
    switch (rng.below(6)) {
      case 0: out += " class=\"card card--"; words(rng, out, 2); out += "\""; break;
      case 1: out += " id='item-"; out += std::to_string(rng.below(1000)); out += "'"; break;
      case 2: out += " data-index="; out += std::to_string(rng.below(100)); break;
      case 3: out += " :title=\"user.name + ' ' + suffix\""; break;
      case 4: out += " @click=\"open = !open\""; break;
      default: out += " z-if=\"{{ visible }}\" hidden"; break;
    }
  }
}

// Writes one element and its children, calling itself for nested elements. The tag is drawn once
// and used for both ends, so the tags balance.
void block(Rng& rng, std::string& out, int depth) {
  const char* tag = kTags[rng.below(std::size(kTags))];
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<';
  out += tag;
  attributes(rng, out);
  out += ">\n";
  int children = 1 + static_cast<int>(rng.below(4));
  for (int c = 0; c < children; ++c) {
    out += std::string(static_cast<std::size_t>(depth + 1) * 2, ' ');
    // Below depth 5 the draw has eight outcomes, and 5, 6 and 7 nest another block. At depth 5
    // only 0 to 4 remain, which are leaves, so the recursion ends there. With 1 to 4 children, 2.5
    // on average, a block above that depth gets about 2.5 * 3/8 = 0.94 nested ones.
    switch (rng.below(depth < 5 ? 8 : 5)) {
      case 0: words(rng, out, 3 + static_cast<int>(rng.below(10))); out += '\n'; break;
      case 1: words(rng, out, 2); out += ' '; expression(rng, out); out += ' '; words(rng, out, 2); out += '\n'; break;
      case 2: out += "{# note: "; words(rng, out, 4); out += " #}\n"; break;
      case 3: out += "<!-- "; words(rng, out, 5); out += " -->\n"; break;
      case 4: out += "<img src=\"/static/img/"; words(rng, out, 1); out += ".png\" alt=\"\"/>\n"; break;
      default: block(rng, out, depth + 1); break;
    }
  }
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
  out += "</";
  out += tag;
  out += ">\n";
}

std::string make_template(std::size_t bytes) {
  Rng rng;
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<title>{{ page.title }} - Site</title>\n";
  out += "<style>\n.card { color: red; } .card--active { font-weight: bold; }\n</style>\n</head>\n<body>\n";
  // The size is tested only between top-level blocks, so the text can run past `bytes` by a whole
  // block and its extra, plus the closing tags. For 0 bytes the loop is skipped and only the head
  // and the closing tags are written.
  while (out.size() < bytes) {
    block(rng, out, 0);
    switch (rng.below(6)) {
      case 0: out += "<script>\n  const data = {{ payload | tojson }};\n  if (data.ok) { render(data); }\n</script>\n"; break;
      case 1: out += "<z-raw>{{ not_parsed }} <b>{# raw #}</b></z-raw>\n"; break;
      case 2: out += "<textarea name=\"body\">{{ draft.body }}</textarea>\n"; break;
      default: break;
    }
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t kilobytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 2.0;
  std::string input = make_template(kilobytes * 1024);

  // One parse outside the timing: a refused template ends the program with the grammar's error,
  // and the entry count taken here is printed on both result lines.
  auto first = zelvo::grammar::grammar_parse(zelvo::grammar::Rule::template_, input);
  if (!first.ok()) {
    std::fprintf(stderr, "benchmark template failed to parse:\n%s\n",
                 zelvo::grammar::render_grammar_error(first.error()).c_str());
    return 1;
  }
  std::size_t matches = first->entries().size();

  using Clock = std::chrono::steady_clock;
  struct Count final : zelvo::grammar::ElementSink {
    std::size_t elements = 0;
    void top_level_element(zelvo::grammar::GrammarMatch) override { ++elements; }
  };
  for (bool streamed : {false, true}) {
    std::size_t runs = 0;
    auto start = Clock::now();
    double elapsed = 0;
    // The clock is read after each parse, so the loop can overrun `seconds` by part of a parse;
    // the rate divides by the time really taken.
    while (elapsed < seconds) {
      if (streamed) {
        Count sink;
        if (!zelvo::grammar::grammar_parse_elements(input, sink).ok()) return 1;
      } else {
        // The result is destroyed at the end of this block, before the clock is read, so freeing
        // the matches is part of the measured time.
        auto result = zelvo::grammar::grammar_parse(zelvo::grammar::Rule::template_, input);
        if (!result.ok()) return 1;
      }
      ++runs;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Megabytes are 10^6 bytes: 500,000 bytes parsed 40 times make 20 MB, which over 2.0 seconds
    // prints as 10.0 MB/s.
    double mb = static_cast<double>(input.size()) * static_cast<double>(runs) / 1e6;
    std::printf("template_grammar %s: %zu bytes, %zu matches, %zu runs, %.1f MB/s\n",
                streamed ? "streamed" : "whole", input.size(), matches, runs, mb / elapsed);
  }
  return 0;
}
