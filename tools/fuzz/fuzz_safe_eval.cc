// libFuzzer harness for the sandbox: safe_eval, the names-only inspection and
// the rewritten tree on any bytes. Checks that whatever safe_eval returns
// parses again as one expression (unless it is too deep for our parser) and
// is the printed rewritten tree, and the same when written in small chunks,
// that the entries agree on success, that a short input repeated into long
// lists prints the same as the rewritten tree (the printing hands back the
// pages of long lists behind it), and that nothing crashes. Build and run
// (ICU from the system):
//
//   clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     tools/fuzz/fuzz_safe_eval.cc src/safe_eval/*.cc src/python_syntax/*.cc \
//     src/template_ast/*.cc src/common/utf8.cc src/common/unicode.cc \
//     src/common/stack_guard.cc src/common/quoted.cc -licuuc -o build-fuzz/fuzz_safe_eval
//   build-fuzz/fuzz_safe_eval -max_total_time=300 -max_len=4096 corpus_dir
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "python_syntax/generator.h"
#include "python_syntax/parser.h"
#include "safe_eval/safe_eval.h"

namespace {

// The text of `head`, `item` `count` times and `tail`.
std::string repeated(std::string_view head, std::string_view item, std::size_t count,
                     std::string_view tail) {
  std::string out(head);
  out.reserve(head.size() + item.size() * count + tail.size());
  for (std::size_t i = 0; i < count; ++i) out += item;
  out += tail;
  return out;
}

// A short text that rewrites, repeated into long lists of each kind: the
// printing hands back the pages of a long list behind it, and must write
// what printing the rewritten tree (which keeps its lists) writes.
void check_long_lists(std::string_view text) {
  const std::string item(text);
  const std::string shapes[] = {
      repeated("[", item + "\n,", 17000, "]"),
      repeated("f(", item + "\n,", 6000, ")"),
      repeated("{", "k: " + item + "\n,", 9000, "}"),
      repeated("f'", "{" + item + "\n} ", 2000, "'"),
  };
  for (const std::string& shape : shapes) {
    auto rewritten = zelvo::sandbox::safe_eval(shape);
    auto tree = zelvo::sandbox::safe_eval_transform(shape);
    if (rewritten.ok() != tree.ok()) std::abort();
    if (!rewritten.ok()) continue;
    auto printed = zelvo::python::generate_source(*tree->expression.expr);
    if (!printed.ok() || *printed != *rewritten) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rewritten = zelvo::sandbox::safe_eval(text);
  auto names = zelvo::sandbox::inspect_expression(text);
  auto tree = zelvo::sandbox::safe_eval_transform(text);
  if (names.ok() != tree.ok()) std::abort();
  if (rewritten.ok()) {
    if (!tree.ok()) std::abort();
    // The rewrite is valid Python; our own parser may find it deeper than
    // its limits (a rewrite adds a level or two per access).
    auto again = zelvo::python::parse_expression(*rewritten);
    if (!again.ok() && zelvo::python::parse_error_kind(again.error()) != zelvo::python::ParseErrorKind::TooDeep) std::abort();
    auto printed = zelvo::python::generate_source(*tree->expression.expr);
    if (!printed.ok() || *printed != *rewritten) std::abort();
    // Written in chunks of a few bytes, the rewrite is the same text.
    auto chunks = zelvo::sandbox::safe_eval_chunks(text, 5);
    if (!chunks.ok() || std::move(chunks).value().join() != *rewritten) std::abort();
    // One short input in eight, for the fuzzer's pace.
    if (size <= 48 && (data[0] & 7) == 0) check_long_lists(text);
  } else if (zelvo::sandbox::safe_eval_chunks(text, 5).ok()) {
    std::abort();
  }
  return 0;
}
