// libFuzzer harness for parse_template on any bytes: nothing may crash, and
// every position the parse reports must agree with a plain scan of the text.
// On success every token of the tree must view the bytes its range names and
// carry the line and column of its start (as utf8::line_col_at counts them);
// on failure a placed error's line and column must be those of its range.
// Each input is parsed again with memory kept from input to input (blocks
// sized from the last tree's records, some trees kept alive across inputs):
// the tree must be the fresh parse's, and what the memory says it holds
// must cover its blocks and text. A tree that its parse marks as owning
// nothing outside its arena (TreeStorage::self_contained) must own nothing
// there by the walk over every record and token, and is let go as the module
// lets it go, unvisited: the leak checker sees anything it still owned.
// Build and run with tools/fuzz/fuzz_template_parser.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "template_ast/debug_text.h"
#include "template_ast/tokens.h"
#include "template_parser/parser.h"

namespace {

using namespace zelvo;

void check_token(std::string_view text, const ast::Token& t, const utf8::LineIndex* lines) {
  // Every token of a parse is placed by the lines of its text.
  if (t.has_own_line_col()) std::abort();
  if (t.start_index > t.end_index || t.end_index > text.size()) std::abort();
  if (t.content.data() == nullptr && t.content.empty()) return;  // a record's empty default
  if (t.content != text.substr(t.start_index, t.end_index - t.start_index)) {
    // Tokens made up by the parser (a slot's "default") keep their range only.
    if (t.content != "default") std::abort();
    return;
  }
  const utf8::LineCol at = utf8::line_col_at(text, t.start_index);
  const ast::LineCol lc = t.line_col(lines);
  if (lc.line != at.line || lc.column != at.column) std::abort();
}

// Checks the mark of a parsed tree against the walk, and lets the tree go as
// the module does (its records unvisited when marked).
void check_and_drop(ast::Template& tree) {
  const ast::TreeStorage* storage = tree.text_owner().get();
  if (storage == nullptr) std::abort();
  if (storage->self_contained && ast::held_outside_arena(tree) != 0) std::abort();
  tree.leave_records_to_arena();
  tree = ast::Template{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = parser::parse_template(text, lang::HostLanguage::Python, nullptr, nullptr);
  if (!tree.ok()) {
    const Error& e = tree.error();
    if (e.range && e.place && e.place->line_col && utf8::is_valid(text)) {
      if (e.range->start > e.range->end || e.range->end > text.size()) std::abort();
      const utf8::LineCol at = utf8::line_col_at(text, e.range->start);
      if (e.place->line_col->line != at.line || e.place->line_col->column != at.column) {
        std::abort();
      }
    }
    return 0;
  }
  ast::Template copy = *tree;
  const utf8::LineIndex* lines = ast::lines_of(copy);
  if (lines == nullptr) std::abort();
  auto check = [&](ast::Token& t) { check_token(text, t, lines); };
  ast::for_each_token(copy, check);
  check_and_drop(*tree);

  static parser::ParseMemory memory;
  static ast::Template kept_alive;  // a tree from an earlier input holds its blocks
  auto again = parser::parse_template(text, lang::HostLanguage::Python, nullptr, nullptr,
                                      python::kNewestUnicode, &memory);
  if (!again.ok() || ast::debug_text(*again) != ast::debug_text(copy)) std::abort();
  // What the memory says the tree holds, walked or not, covers at least its
  // records' blocks and its text.
  const ast::TreeStorage* storage = again->text_owner().get();
  if (storage != nullptr &&
      memory.held_bytes(*again) < storage->records.bytes_reserved() + storage->text_bytes) {
    std::abort();
  }
  if (size % 3 == 0) {
    kept_alive = std::move(*again);
  } else {
    check_and_drop(*again);
  }
  return 0;
}
