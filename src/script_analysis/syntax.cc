#include "script_analysis/syntax.h"

#include <algorithm>

#include "common/stack_guard.h"
#include "js_syntax/visit.h"

namespace zelvo::script {

AnalysisMemory::AnalysisMemory() : parts_(std::make_unique<Parts>()) {}
AnalysisMemory::~AnalysisMemory() = default;

std::size_t AnalysisMemory::bytes() const {
  return parts_->tree_blocks.bytes() + parts_->tables.bytes() + parts_->walk.bytes();
}

std::optional<AnalysedModule> analyse_module(std::string_view text, AnalysisMemory* memory) {
  auto parsed = js::parse_module(text, memory != nullptr ? &memory->parts().tree_blocks : nullptr);
  if (!parsed.ok()) return std::nullopt;
  auto model = js::analyze(*parsed->program, memory != nullptr ? &memory->parts().tables : nullptr);
  if (!model.ok()) return std::nullopt;
  return std::optional<AnalysedModule>(std::in_place, std::move(*parsed), std::move(*model), memory);
}

namespace {

// Stack per byte of text for the deepest trees: the parser's descent through
// the operator precedences and the walks (the semantic model's, the
// component walk with a scope-write walk inside it, the member walk). The
// deepest shapes measured need about 180 bytes of stack per byte of text
// (nested blocks) in the release build and 2 KB in the sanitizer build, at
// most 0.5 MB and 4.2 MB in all; texts longer than kMaxLevels bytes nest no
// deeper than the parser's and the walks' limits allow.
#if defined(__SANITIZE_ADDRESS__)
#define ZELVO_SCRIPT_ANALYSIS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVO_SCRIPT_ANALYSIS_ASAN 1
#endif
#endif
#if defined(ZELVO_SCRIPT_ANALYSIS_ASAN)
constexpr std::size_t kStackPerLevel = 2304;
constexpr std::size_t kStackBase = 512 << 10;
#else
constexpr std::size_t kStackPerLevel = 256;
constexpr std::size_t kStackBase = 128 << 10;
#endif
constexpr std::size_t kMaxLevels = 2 * js::kMaxWalkDepth;

}  // namespace

bool stack_has_room_for(std::size_t size) {
  const std::size_t need = kStackBase + std::min(size, kMaxLevels) * kStackPerLevel;
  return StackGuard().room() >= need;
}

}  // namespace zelvo::script
