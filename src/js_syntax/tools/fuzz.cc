// libFuzzer harness over the JavaScript lexer, parser, semantic model, walker
// and static key names. Built and run by tools/fuzz/fuzz_js_syntax.sh (clang's
// -fsanitize=fuzzer,address,undefined); not part of the CMake build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "js_syntax/parser.h"
#include "js_syntax/semantic.h"
#include "js_syntax/static_key.h"
#include "js_syntax/visit.h"

namespace {

class Everything : public zelvo::js::Walker {
 public:
  std::size_t names = 0;
  void visit(zelvo::js::Node& n) override {
    if (auto* p = n.get<zelvo::js::Property>()) names += zelvo::js::static_key_name(*p->key, p->computed).has_value();
    walk_children(n);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = zelvo::js::parse_module(text);
  if (!parsed.ok()) return 0;
  auto model = zelvo::js::analyze(*parsed->program);
  if (!model.ok()) return 0;
  for (const auto& r : model->references()) {
    if (r.identifier->range.end > size || r.identifier->range.start > r.identifier->range.end) __builtin_trap();
  }
  Everything walk;
  walk.visit(*parsed->program);
  return 0;
}
