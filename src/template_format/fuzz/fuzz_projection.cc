// Mutation fuzzer of the contract projection and of the formatter's proof,
// built with the project (so the sanitizer build instruments it too; the
// template parser does not build with clang 14, which libFuzzer needs).
//
//   build-asan/src/template_format/template_format_fuzz SECONDS [SEED] [projection|format] FILE...
//
// Starts from the given template files, applies random edits (inserted
// template fragments, deleted and copied runs, byte flips) and checks every
// result:
//   projection  the projection built twice is equal to itself, or fails the
//               same way twice, and its listings can be written;
//   format      a formatted result formats to itself and projects equal to
//               its input; a refusal is a formatter error.
// Any other outcome prints the input and aborts; the sanitizers catch the
// rest. Prints the number of inputs run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "template_format/contract_projection.h"
#include "template_format/driver.h"

namespace {

using namespace zelvo::template_format;

const char* const kFragments[] = {
    "<", ">", "</", "/>", "{{", "}}", "{#", "#}", "\"", "'", "=", " ", "\n", "\r\n", "\t", "\xC2\xA0", "#",
    "<div>", "</div>", "<p>", "</p>", "<span>", "</span>", "<pre>", "</pre>", "<br/>", "<br>",
    "<z-if cond=\"a\">", "</z-if>", "<z-else>", "</z-else>", "<z-for each=\"x in y\">", "</z-for>",
    "<z-empty>", "</z-empty>", "<z-fill name=\"a\" data=\"{ a, b as c, **r }\">", "</z-fill>",
    "<z-card>", "</z-card>", " z-if=\"x\"", " z-else", " z-for=\"i in j  # c\n\"", " #z-key=\"k\"",
    " z-title=\"<><b>{{ t }}</b></>\"", " z-body=\"<i>x</i>\"", " class=\"a\"", " class='b'", " disabled",
    "<>", "</>", "<script>", "</script>", "<style>", "</style>", "<z-raw>", "</z-raw>", "<!--", "-->",
    "<!-- c -->", "{# c #}", "{# fmt: off #}", "{# fmt: on #}", "{# fmt: skip #}", "<!DOCTYPE html>",
    "{{ f(a,  # c\n b) }}", "{{ (a) }}", "{{ a + b }}", "lambda x: x", "<select>", "<option>",
    "<textarea>", "</textarea>", "<select><option>a</option></select>",
};

std::string mutate(std::mt19937_64& rng, std::string text, const std::vector<std::string>& seeds) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 6) {
      case 0:
      case 1:
        text.insert(at, kFragments[rng() % std::size(kFragments)]);
        break;
      case 2: {
        const std::size_t n = std::min<std::size_t>(text.size() - std::min(at, text.size()), 1 + rng() % 16);
        text.erase(std::min(at, text.size()), n);
        break;
      }
      case 3: {
        if (text.empty()) break;
        const std::size_t from = rng() % text.size();
        const std::size_t n = std::min<std::size_t>(text.size() - from, 1 + rng() % 64);
        text.insert(at, text.substr(from, n));
        break;
      }
      case 4:
        if (!text.empty()) text[rng() % text.size()] = static_cast<char>(rng() % 256);
        break;
      case 5: {
        const std::string& other = seeds[rng() % seeds.size()];
        if (other.empty()) break;
        const std::size_t from = rng() % other.size();
        text.insert(at, other.substr(from, std::min<std::size_t>(other.size() - from, 1 + rng() % 128)));
        break;
      }
    }
  }
  if (text.size() > 8192) text.resize(8192);
  return text;
}

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "FAULT: %s\n--- input ---\n%.*s\n--- end ---\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

void check_projection(std::string_view text) {
  auto a = build_contract_projection(text, {});
  auto b = build_contract_projection(text, {});
  if (a.ok() != b.ok()) fault("projection is not deterministic", text);
  if (!a.ok()) {
    if (a.error().display() != b.error().display()) fault("projection error is not deterministic", text);
    return;
  }
  if (!(*a == *b)) fault("projection differs from itself", text);
  if (debug_listing(*a, 1 << 16).empty() || debug_line(*a).empty()) fault("empty listing", text);
}

void check_format(std::string_view text) {
  auto formatted = format_template_source(text, {});
  if (!formatted.ok()) {
    if (!formatted.error().code.starts_with("zelvo.format.")) fault("refusal without a formatter code", text);
    return;
  }
  auto again = format_template_source(*formatted, {});
  if (!again.ok()) fault("a formatted result is refused when formatted again", text);
  if (*again != *formatted) fault("a formatted result does not format to itself", text);
  auto before = build_contract_projection(text, {});
  auto after = build_contract_projection(*formatted, {});
  if (!before.ok() || !after.ok() || !(*before == *after)) fault("formatting changed the projection", text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SECONDS SEED projection|format FILE...\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
  const bool format = std::strcmp(argv[3], "format") == 0;
  std::vector<std::string> seeds;
  for (int i = 4; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t inputs = 0, accepted = 0;
  std::vector<std::string> pool = seeds;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    std::string text = mutate(rng, pool[rng() % pool.size()], seeds);
    if (format) {
      check_format(text);
    } else {
      check_projection(text);
    }
    ++inputs;
    // Inputs that still project are kept as parents, so edits pile up.
    if (build_contract_projection(text, {}).ok()) {
      ++accepted;
      if (pool.size() < 4096) pool.push_back(std::move(text));
      else pool[rng() % pool.size()] = std::move(text);
    }
  }
  std::printf("%zu inputs in %.0f s, %zu of them projected\n", inputs, seconds, accepted);
  return 0;
}
