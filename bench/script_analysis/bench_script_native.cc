// The script analyses without the interpreter: nanoseconds per call of
// analyze_browser_source on the Alpine texts of bench_script_analysis.py and
// of analyze_component_source on component scripts of about 1, 10, 100, 200
// and 400 KB (CPU time of the process; the last three show whether the cost
// per byte holds as the text grows). Component scripts are timed twice: with
// memory of their own per call, and with one AnalysisMemory kept across calls
// as the module keeps it.
//
//   build/bench/script_analysis/bench_script_native            # every text
//   build/bench/script_analysis/bench_script_native 2 5000000  # one loop of text 2, for perf record
//   build/bench/script_analysis/bench_script_native 8 50 fresh # the same without the kept memory
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <ctime>

#include "script_analysis/analysis.h"

namespace {

using zelvo::script::BrowserMode;

struct Text {
  BrowserMode mode;
  bool component;
  std::string text;
};

constexpr std::string_view kInitializer = R"js(
$component(({ props, state, scope: s, data = {} }) => {
  s.count = props.start ?? 0;
  s.items = [];
  Object.assign(s, { open: false, label: props.label, total: () => s.items.length });
  s.toggle = () => { s.open = !s.open; state.touched = true };
  async function load() {
    const r = await fetch(`/api/${props.kind}?page=${state.page}`);
    s.items = (await r.json()).map((item, i) => ({ ...item, index: i, selected: data.selected === item.id }));
  }
  if (props.autoload) load(); else console.debug('deferred', props.kind);
});
)js";

std::string component_script(std::size_t kb) {
  std::string out = "import { fmt } from './fmt.js';\n";
  const std::size_t count = std::max<std::size_t>(1, kb * 1024 / kInitializer.size());
  for (std::size_t i = 0; i < count; ++i) out += kInitializer;
  return out;
}

std::vector<Text> texts() {
  return {
      {BrowserMode::Expression, false, "open = !open"},
      {BrowserMode::Expression, false, "items.filter((i) => i.done).length > 0 && !loading"},
      {BrowserMode::Expression, false, "`${user.first} ${user.last}`.trim() || $t('anonymous')"},
      {BrowserMode::Expression, false, "await fetch(`/api/items/${id}`).then((r) => r.json())"},
      {BrowserMode::Statement, false,
       "let total = 0; for (const row of rows) { total += row.price * row.qty } return total"},
      {BrowserMode::Statement, false,
       "if (!form.valid) { errors.push('invalid'); return } $dispatch('save', { id, form })"},
      {BrowserMode::Statement, true, component_script(1)},
      {BrowserMode::Statement, true, component_script(10)},
      {BrowserMode::Statement, true, component_script(100)},
      {BrowserMode::Statement, true, component_script(200)},
      {BrowserMode::Statement, true, component_script(400)},
  };
}

// Nanoseconds of the process's CPU time per call of f(), as the Python
// benchmark counts them (the machine is shared): one call to warm up, then
// the count doubles until a batch takes `seconds`.
template <class F>
double cpu_ns_per_call(F&& f, double seconds) {
  const auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  f();
  for (std::size_t n = 1;; n *= 2) {
    const double start = now();
    for (std::size_t i = 0; i < n; ++i) f();
    const double elapsed = now() - start;
    if (elapsed >= seconds) return elapsed * 1e9 / static_cast<double>(n);
  }
}

std::size_t run(const Text& t, zelvo::script::AnalysisMemory* memory) {
  if (t.component) return zelvo::script::analyze_component_source(t.text, memory)->free_identifiers.size();
  return zelvo::script::analyze_browser_source(t.text, t.mode).identifiers.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Text> all = texts();
  zelvo::script::AnalysisMemory memory;
  if (argc == 3 || argc == 4) {
    const Text& t = all.at(std::strtoul(argv[1], nullptr, 10));
    zelvo::script::AnalysisMemory* kept = argc == 4 && std::string_view(argv[3]) == "fresh" ? nullptr : &memory;
    std::size_t sink = 0;
    for (long i = std::strtol(argv[2], nullptr, 10); i > 0; --i) sink += run(t, kept);
    std::printf("%zu\n", sink);
    return 0;
  }
  std::printf("  %-60s %9s %12s %12s\n", "text", "size", "ns", "kept memory");
  for (const Text& t : all) {
    volatile std::size_t sink = 0;
    const double ns = cpu_ns_per_call([&] { sink = run(t, nullptr); }, 0.3);
    std::printf("  %-60.60s %7zu B %10.1f", t.component ? "component script" : t.text.c_str(), t.text.size(), ns);
    if (t.component) std::printf(" %12.1f", cpu_ns_per_call([&] { sink = run(t, &memory); }, 0.3));
    std::printf("\n");
  }
  return 0;
}
