// The native half of tools/fuzz/fuzz_tree_records.py: reads templates framed
// as a 4-byte little-endian length and the bytes, parses each with the Python
// expression language, and on success works the tree's records over: a copy
// that must equal the tree, the debug text of both, a walk over every token of
// the copy (which makes its shared lists its own), and the copy, the tree and
// a moved tree dropped in turn; a tree that its parse marks as owning nothing
// outside its arena must own nothing there by the walk, and is dropped as the
// module drops it, its records unvisited (the leak checker sees what it still
// owned). Built against the sanitizer build's libraries,
// so that a fault in the records' storage shows as a sanitizer report. Prints
// the counts when its input ends; exits non-zero when a check fails.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "template_ast/debug_text.h"
#include "template_ast/tokens.h"
#include "template_parser/parser.h"

namespace {

using namespace zelvo;

bool read_frame(std::string& out) {
  unsigned char head[4];
  if (std::fread(head, 1, 4, stdin) != 4) return false;
  const std::uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t{head[3]} << 24;
  out.resize(n);
  return n == 0 || std::fread(out.data(), 1, n, stdin) == n;
}

bool check(const ast::Template& tree) {
  ast::Template copy = tree;
  if (!(copy == tree) || ast::element_count(copy) != ast::element_count(tree)) return false;
  if (ast::debug_text(copy) != ast::debug_text(tree)) return false;
  std::size_t tokens = 0;
  auto count = [&](ast::Token& t) { tokens += t.end_index >= t.start_index; };
  ast::for_each_token(copy, count);
  ast::Template moved = std::move(copy);
  return moved == tree;
}

}  // namespace

int main() {
  const lang::ExpressionLanguage& python = lang::language_backend(lang::HostLanguage::Python);
  std::string text;
  std::size_t inputs = 0, parsed = 0, self_contained = 0;
  while (read_frame(text)) {
    ++inputs;
    auto tree = parser::parse_template_ast(text, python);
    if (!tree.ok()) continue;
    ++parsed;
    if (!check(*tree)) {
      std::fprintf(stderr, "check failed on input %zu\n", inputs);
      return 1;
    }
    if (tree->text_owner()->self_contained) {
      ++self_contained;
      if (ast::held_outside_arena(*tree) != 0) {
        std::fprintf(stderr, "a tree marked self-contained owns memory outside its arena: input %zu\n", inputs);
        return 1;
      }
    }
    tree->leave_records_to_arena();
  }
  std::printf("inputs %zu, parsed %zu, self-contained %zu\n", inputs, parsed, self_contained);
  return 0;
}
