// Layout classification: the flow kind of every element of a body, the mode of
// an element's body, and the control-flow chains that decide whether a
// `z-if` or `z-for` group behaves as a block.
//
// The formatter owns the whitespace between the block-level items of a body
// and nothing else: inline content keeps its spacing, and verbatim bodies
// (`pre`, `textarea`, `script`, `style`, `z-raw`) are never re-laid out.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_index_map.h"
#include "template_ast/ast.h"

namespace zelvo::template_format {

enum class FlowKind : std::uint8_t { Block = 0, Inline = 1, Control = 2, Ignorable = 3 };

enum class ControlTag : std::uint8_t { None = 0, If, Elif, Else, For, Empty };

struct ElementLayout {
  std::uint8_t tag_form = 0;  // 1 for a node whose own name is a control tag
  FlowKind lead = FlowKind::Inline;
  FlowKind trail = FlowKind::Inline;
  ControlTag control = ControlTag::None;
};

enum class BodyMode : std::uint8_t { TopLevel = 0, BlockContainer = 1, InlineContainer = 2, Verbatim = 3 };

ControlTag classify_control_tag(std::string_view name);

// The mode of the body of an element called `name` (never TopLevel).
BodyMode body_mode(std::string_view name);

// True for the block element names (ASCII case-insensitive).
bool is_block_element_name(std::string_view name);

// Whitespace of the layout rules: tab, line feed, form feed, carriage return, space.
inline bool is_layout_space(char c) {
  // One test of a mask of the five bytes (9, 10, 12, 13 and 32).
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((0x100003600ull >> u) & 1) != 0;
}
inline bool is_layout_space_only(std::string_view text) {
  for (const char c : text) {
    if (!is_layout_space(c)) return false;
  }
  return true;
}

// The (lead, trail) of the body of every control-tag node classified so far,
// by body. Valid for one parsed tree; it lets every control body be classified
// once however deeply control tags nest. It also keeps the work lists of
// `classify_layout`, so that the bodies of one tree reuse their storage.
class ControlBodyCache {
 public:
  const std::pair<FlowKind, FlowKind>* find(const ast::Template* body) const {
    const auto index = index_.find(key(body));
    return index ? &summaries_[*index] : nullptr;
  }
  void emplace(const ast::Template* body, std::pair<FlowKind, FlowKind> summary) {
    if (index_.insert(key(body), summaries_.size()).second) summaries_.push_back(summary);
  }

 private:
  friend void classify_layout(const ast::ElementList&, std::optional<std::string_view>, ControlBodyCache&,
                              std::vector<ElementLayout>&);
  static std::uint64_t key(const ast::Template* body) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(body));
  }
  // A body being classified: its elements and the layouts found so far.
  struct Frame {
    const ast::ElementList* elements = nullptr;
    std::optional<std::string_view> parent;
    std::vector<ElementLayout> layouts;
    const ast::Template* body = nullptr;  // the body this frame classifies; null for the outermost
  };
  U64IndexMap index_;
  std::vector<std::pair<FlowKind, FlowKind>> summaries_;
  std::vector<Frame> frames_;                       // the work list; frames keep their storage
  std::vector<std::size_t> chain_members_;          // of one body's control chains
};

// Layouts of the bodies of one parsed tree, classified once and kept by body
// for every reader of the tree (the plans and the projection of one text).
class BodyLayoutSource {
 public:
  // The layouts of a body of the tree whose parent element is called `parent`.
  // The span stays valid as long as the source lives.
  virtual std::span<const ElementLayout> body_layouts(const ast::ElementList& elements,
                                                      std::optional<std::string_view> parent) = 0;

 protected:
  ~BodyLayoutSource() = default;
};

// One layout per element of a body whose parent element is called `parent`
// (absent for the document and for nested templates). Control bodies are
// classified with an explicit stack, never by recursion.
std::vector<ElementLayout> classify_layout(const ast::ElementList& elements,
                                           std::optional<std::string_view> parent,
                                           ControlBodyCache& cache);
// The same into `out`, whose storage is reused.
void classify_layout(const ast::ElementList& elements, std::optional<std::string_view> parent,
                     ControlBodyCache& cache, std::vector<ElementLayout>& out);

}  // namespace zelvo::template_format
