// parse_template and compile_template without the interpreter around them,
// over one template file: the parse (with the destruction of its tree, as a
// Python caller pays it when the tree is dropped: its records let go
// unvisited where the parse marked them so), the compile of a parsed
// tree, both together, and for scale a copy of the parsed tree (with its
// destruction). Counts the allocations of one parse and one compile, and the
// bytes of native memory they hold: the peak during one parse, what the tree
// keeps once it is built (and in how many heap blocks: its arena's few, the
// rest what it owns outside its arena), what it says it holds outside its
// arena's blocks (ast::held_bytes, which PyPy's collector is told, less the
// blocks), and the peak of the heap during one compile of it;
// the source a compile writes lies in a mapping of its own beside the heap,
// and its size is printed apart (source_bytes).
//
//   bench_template_native FILE [rounds=10] [all|parse|compile|both] [fresh]
//
// Prints one JSON line. With a third argument other than `all` it runs only that loop (for
// `perf stat` and `perf record`) and prints nothing. The parses keep their
// trees' blocks from one to the next in a parser::ParseMemory and the compiles
// their source buffer, as the module does; `fresh` runs without either.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>

#include "template_compiler/compiler.h"
#include "template_parser/parser.h"

namespace {

std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_live_blocks{0};
std::atomic<std::size_t> g_peak{0};

void count_in(void* p) {
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                     malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

void count_out(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

// The growth of the live native bytes at their peak during `fn`, from its start.
template <class Fn>
std::size_t peak_bytes_of(Fn fn) {
  std::size_t base = g_live.load();
  g_peak.store(base);
  fn();
  return g_peak.load() - base;
}

template <class Fn>
double best_seconds(int rounds, Fn fn) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

template <class Fn>
std::size_t allocations_of(Fn fn) {
  std::size_t before = g_allocations.load();
  fn();
  return g_allocations.load() - before;
}

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    count_in(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  count_out(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  count_out(p);
  std::free(p);
}

int main(int argc, char** argv) {
  using namespace zelvo;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_template_native FILE [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const bool fresh = argc > 4 && std::string(argv[4]) == "fresh";
  parser::ParseMemory memory;
  auto parse = [&] {
    auto tree = parser::parse_template(text, lang::HostLanguage::Python, nullptr, nullptr,
                                       python::kNewestUnicode, fresh ? nullptr : &memory);
    if (!tree.ok()) {
      std::fprintf(stderr, "parse failed: %s\n", tree.error().message.c_str());
      std::exit(1);
    }
    return std::move(tree).value();
  };
  // A parsed tree dropped as the module drops it (see tree::placed_parsed_tree).
  auto drop = [](ast::Template tree) { tree.leave_records_to_arena(); };
  PageBuffer kept_source;
  auto compile = [&](const ast::Template& tree) {
    auto source = compiler::compile_template_pages(tree, lang::HostLanguage::Python,
                                                   fresh ? PageBuffer() : std::move(kept_source));
    if (!source.ok()) {
      std::fprintf(stderr, "compile failed: %s\n", source.error().message.c_str());
      std::exit(1);
    }
    const std::size_t size = source->size();
    if (!fresh && !source->mapped() && source->capacity() <= (std::size_t{4} << 20)) {
      source->clear();
      kept_source = std::move(*source);
    }
    return size;
  };

  const ast::Template tree = parse();
  if (argc > 3 && std::string(argv[3]) != "all") {
    const std::string only = argv[3];
    for (int r = 0; r < rounds; ++r) {
      if (only == "parse") drop(parse());
      else if (only == "compile") compile(tree);
      else compile(parse());
    }
    return 0;
  }
  std::size_t parse_peak = 0;
  std::size_t retained = 0;
  std::size_t retained_blocks = 0;
  std::size_t held_outside_arena = 0;
  std::size_t records_outside = 0;
  bool self_contained = false;
  {
    std::size_t before = g_live.load();
    std::size_t blocks_before = g_live_blocks.load();
    std::optional<ast::Template> kept;
    parse_peak = peak_bytes_of([&] { kept = parse(); });
    retained = g_live.load() - before;
    retained_blocks = g_live_blocks.load() - blocks_before;
    const ast::TreeStorage* storage = kept->text_owner().get();
    held_outside_arena = ast::held_bytes(*kept) - (storage ? storage->records.bytes_reserved() : 0);
    records_outside = ast::held_outside_arena(*kept);
    self_contained = storage != nullptr && storage->self_contained;
  }
  std::size_t tree_pieces = 0, tree_heap_bytes = 0;
  {
    parse();  // its blocks go back to the kept memory, for the next tree
    const std::size_t pieces = g_live_blocks.load(), live = g_live.load();
    std::optional<ast::Template> kept = parse();
    tree_pieces = g_live_blocks.load() - pieces;
    tree_heap_bytes = g_live.load() - live;
  }
  std::size_t source_bytes = 0;
  std::size_t compile_peak = peak_bytes_of([&] { source_bytes = compile(tree); });
  std::size_t parse_allocations = allocations_of([&] { parse(); });
  std::size_t compile_allocations = allocations_of([&] { compile(tree); });
  double parse_s = best_seconds(rounds, [&] { drop(parse()); });
  double compile_s = best_seconds(rounds, [&] { compile(tree); });
  double both_s = best_seconds(rounds, [&] { compile(parse()); });
  double copy_s = best_seconds(rounds, [&] { ast::Template copy = tree; });
  auto rate = [&](double s) { return static_cast<double>(text.size()) / s / 1e6; };
  std::printf(
      "{\"bytes\": %zu, \"parse_mb_s\": %.2f, \"compile_mb_s\": %.2f, \"both_mb_s\": %.2f, "
      "\"copy_mb_s\": %.2f, \"parse_allocations\": %zu, \"compile_allocations\": %zu, "
      "\"parse_peak_bytes\": %zu, \"retained_bytes\": %zu, \"retained_blocks\": %zu, "
      "\"held_outside_arena_bytes\": %zu, \"compile_peak_bytes\": %zu, \"source_bytes\": %zu, "
      "\"tree_pieces\": %zu, \"tree_heap_bytes\": %zu, \"records_outside_arena_bytes\": %zu, "
      "\"self_contained\": %s}\n",
      text.size(), rate(parse_s), rate(compile_s), rate(both_s), rate(copy_s), parse_allocations,
      compile_allocations, parse_peak, retained, retained_blocks, held_outside_arena, compile_peak, source_bytes,
      tree_pieces, tree_heap_bytes, records_outside, self_contained ? "true" : "false");
  return 0;
}
