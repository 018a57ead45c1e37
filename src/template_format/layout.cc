/*
 * Works out how each element of a template body begins (lead) and ends (trail) for layout.
 * `classify_layout` takes the elements in order; a control tag with a body gets its edges from
 * that body, so inner bodies are finished first, on an explicit stack, and their summaries go into
 * the caller's `ControlBodyCache` by body address. When a body is complete, `resolve_chains`
 * settles its if/elif/else and for/empty groups, which has to happen before `summarize_body` reads
 * the layouts for the element outside. Element names are looked up in a hash table built at
 * compile time.
 */
#include "template_format/layout.h"

#include <algorithm>
#include <array>

#include "common/ascii.h"

namespace zelvo::template_format {
namespace {

// The order is free, as the names are hashed. A name longer than `kLongestBlockElementName` would
// enter the table and still be refused by the length test in `is_block_element_name`, so the two
// change together.
constexpr std::array<std::string_view, 50> kBlockElementNames = {
    "address", "article", "aside",  "blockquote", "body",   "caption", "colgroup", "dd",
    "details", "dialog",  "dir",    "div",        "dl",     "dt",      "fieldset", "figcaption",
    "figure",  "footer",  "form",   "h1",         "h2",     "h3",      "h4",       "h5",
    "h6",      "head",    "header", "hgroup",     "hr",     "html",    "li",       "main",
    "menu",    "nav",     "ol",     "p",          "pre",    "script",  "search",   "section",
    "style",   "summary", "table",  "tbody",      "td",     "tfoot",   "th",       "thead",
    "tr",      "ul",
};

constexpr std::size_t kLongestBlockElementName = 10;  // "blockquote", "figcaption"

// A name of at most kLongestBlockElementName bytes as two integers: its first
// eight bytes, then the rest with its length.
struct PackedName {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  friend constexpr bool operator==(const PackedName&, const PackedName&) = default;
};

// The length sits from bit 32 of `tail`, above the remaining name bytes. "HR" gives head 0x7268
// and tail 2 << 32; "blockquote" puts `t` and `e` in the low 16 bits of `tail` next to 10 << 32.
constexpr PackedName pack_lower(std::string_view name) {
  PackedName p;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint64_t c = static_cast<unsigned char>(ascii::to_lower(name[i]));
    if (i < 8) {
      p.head |= c << (8 * i);
    } else {
      p.tail |= c << (8 * (i - 8));
    }
  }
  p.tail |= static_cast<std::uint64_t>(name.size()) << 32;
  return p;
}

// The packed block names in an open-addressing table (linear probing, an
// empty slot has a zero head), at most a quarter full.
constexpr std::size_t kBlockNameSlots = 256;
// A lookup of an unknown name ends at an empty slot, so the table must not fill up; 50 names ask
// for at least 200 slots.
static_assert(kBlockNameSlots >= 4 * kBlockElementNames.size());

// The shift by 56 leaves the top 8 bits, a slot from 0 to 255, so another table size needs another
// shift.
constexpr std::size_t block_name_slot(const PackedName& p) {
  return static_cast<std::size_t>(((p.head ^ (p.tail * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 56);
}

constexpr std::array<PackedName, kBlockNameSlots> kBlockNameTable = [] {
  std::array<PackedName, kBlockNameSlots> out{};
  for (std::string_view name : kBlockElementNames) {
    const PackedName p = pack_lower(name);
    // Colliding names move to the next free slot, wrapping at the end; `is_block_element_name`
    // probes in the same order to find them.
    std::size_t i = block_name_slot(p);
    while (out[i].head != 0) i = (i + 1) % kBlockNameSlots;
    out[i] = p;
  }
  return out;
}();

bool is_html_comment_text(std::string_view t) {
  return t.size() >= 4 && t.substr(0, 4) == "<!--" && t.substr(t.size() - 3) == "-->";
}

std::string_view start_tag_name(const ast::Node& node) {
  return ast::visit([](const auto& n) -> std::string_view { return n.start_tag.name_text(); }, node);
}

// The lambda's explicit reference return type matters: without it the tag would be copied and the
// returned reference would dangle.
const ast::HtmlStartTag& start_tag_of(const ast::Node& node) {
  return ast::visit([](const auto& n) -> const ast::HtmlStartTag& { return n.start_tag; }, node);
}

// The layout of one element, except the lead and trail of a control-tag node
// with a body, which come from its body's summary (`body_summary`).
ElementLayout classify_element(const ast::TemplateElement& element,
                               std::optional<std::string_view> parent,
                               const std::pair<FlowKind, FlowKind>* body_summary) {
  ElementLayout layout;
  if (const ast::Text* text = ast::payload<ast::Text>(element)) {
    std::string_view t = text->token.content;
    // Empty text counts as space too. The Block trail has no effect on chains or summaries, which
    // skip this element by its lead.
    if (is_layout_space_only(t) || is_html_comment_text(t)) {
      layout.lead = FlowKind::Ignorable;
      layout.trail = FlowKind::Block;
    } else if (!parent && t.size() > 1 && (t.substr(0, 2) == "<!" || t.substr(0, 2) == "<?") &&
               t.back() == '>') {
      // Markup such as `<!DOCTYPE html>` is a block where there is no parent; inside an element
      // the same text stays inline.
      layout.lead = layout.trail = FlowKind::Block;
    }
    return layout;
  }
  const ast::Node* node = ast::node_of(element);
  if (!node) return layout;  // expressions and foreign source are inline
  std::string_view name = start_tag_name(*node);
  const ast::HtmlStartTag& tag = start_tag_of(*node);
  layout.control = classify_control_tag(name);
  if (layout.control != ControlTag::None) {
    layout.tag_form = 1;
  } else {
    // Two sweeps, so that a condition wins over a loop whatever the attribute order: `<li z-for
    // z-if>` counts as If. `tag_form` stays 0, and the flow kind still comes from the element's
    // own name.
    const ast::HtmlAttr* found = nullptr;
    for (const ast::HtmlAttr& a : tag.attrs) {
      std::string_view k = a.key_text();
      if (k == "z-if" || k == "z-elif" || k == "z-else") { found = &a; break; }
    }
    if (!found) {
      for (const ast::HtmlAttr& a : tag.attrs) {
        std::string_view k = a.key_text();
        if (k == "z-for" || k == "z-empty") { found = &a; break; }
      }
    }
    if (found) layout.control = classify_control_tag(found->key_text());
  }
  if (layout.tag_form == 1) {
    if (ast::holds_alternative<ast::NodeSelfClosing>(*node)) {
      layout.lead = FlowKind::Ignorable;
      layout.trail = FlowKind::Control;
    } else {
      // `body_summary` must not be null here; `classify_layout` finishes the body and finds its
      // summary before it asks for this layout.
      layout.lead = body_summary->first;
      layout.trail = body_summary->second;
    }
  } else {
    bool block = is_block_element_name(name);
    // Only the immediate parent counts: in `<select><z-if><option>` the parent of `option` is
    // `z-if`, so it is inline.
    if (!block && parent) {
      bool option = ascii::iequals(name, "option"), optgroup = ascii::iequals(name, "optgroup");
      block = (ascii::iequals(*parent, "select") && (option || optgroup)) ||
              (ascii::iequals(*parent, "optgroup") && option);
    }
    layout.lead = layout.trail = block ? FlowKind::Block : FlowKind::Inline;
  }
  // An element that is both conditional and looped gets an Ignorable lead, which turns its chain
  // inline: `<div z-if z-for>` followed by `<div z-else>` ends as Inline for both.
  if (layout.control == ControlTag::If || layout.control == ControlTag::Elif ||
      layout.control == ControlTag::Else) {
    for (const ast::HtmlAttr& a : tag.attrs) {
      std::string_view k = a.key_text();
      if (k == "z-for" || k == "z-empty") { layout.lead = FlowKind::Ignorable; break; }
    }
  }
  return layout;
}

// Gives every member of a control chain the lead and trail of the whole chain.
// `kept` is scratch.
void resolve_chains(std::vector<ElementLayout>& layouts, std::vector<std::size_t>& kept) {
  kept.clear();
  kept.reserve(layouts.size());
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    // Blanks and comments are dropped, so `<p z-if>`, a line break and `<p z-else>` become
    // neighbours. An Ignorable element with a control tag stays, because it must weigh on its
    // chain.
    if (layouts[i].lead != FlowKind::Ignorable || layouts[i].control != ControlTag::None) kept.push_back(i);
  }
  std::size_t k = 0;
  while (k < kept.size()) {
    ControlTag head = layouts[kept[k]].control;
    if (head != ControlTag::If && head != ControlTag::For) { ++k; continue; }
    std::size_t end = k + 1;
    bool complete = false;
    if (head == ControlTag::If) {
      while (end < kept.size()) {
        ControlTag c = layouts[kept[end]].control;
        if (c != ControlTag::Elif && c != ControlTag::Else) break;
        ++end;
        if (c == ControlTag::Else) { complete = true; break; }
      }
    } else if (end < kept.size() && layouts[kept[end]].control == ControlTag::Empty) {
      ++end;
      complete = true;
    }
    // An incomplete chain starts from false and ends inline even if its members are blocks, as
    // with a `<div z-if>` that no else closes or a `z-for` without a `z-empty` after it.
    bool all_block_leads = complete, all_block_trails = complete;
    for (std::size_t m = k; m < end; ++m) {
      const ElementLayout& l = layouts[kept[m]];
      // An empty branch is summarized as {Ignorable, Block}; without this step its stored Block
      // trail would count as a real block end.
      FlowKind trail = l.lead == FlowKind::Ignorable ? FlowKind::Ignorable : l.trail;
      all_block_leads = all_block_leads && l.lead == FlowKind::Block;
      all_block_trails = all_block_trails && trail == FlowKind::Block;
    }
    for (std::size_t m = k; m < end; ++m) {
      layouts[kept[m]].lead = all_block_leads ? FlowKind::Block : FlowKind::Inline;
      layouts[kept[m]].trail = all_block_trails ? FlowKind::Block : FlowKind::Inline;
    }
    k = end;
  }
}

// Expects resolved chains. A line break, a `<div>` and then plain text give {Block, Inline}: the
// lead of the first element that is not ignorable and the trail of the last.
std::pair<FlowKind, FlowKind> summarize_body(const std::vector<ElementLayout>& layouts) {
  std::optional<FlowKind> lead, trail;
  for (const ElementLayout& l : layouts) {
    if (l.lead == FlowKind::Ignorable) continue;
    if (!lead) lead = l.lead;
    if (l.trail != FlowKind::Ignorable) trail = l.trail;
  }
  if (!lead) return {FlowKind::Ignorable, FlowKind::Block};
  // A qualifying first element exists; the last one whose trail is not
  // ignorable may not (a self-closing control tag trails `Control`).
  return {*lead, trail.value_or(FlowKind::Block)};
}

}  // namespace

ControlTag classify_control_tag(std::string_view name) {
  if (name.size() < 4 || name[0] != 'z' || name[1] != '-') return ControlTag::None;  // most names
  if (name == "z-if") return ControlTag::If;
  if (name == "z-elif") return ControlTag::Elif;
  if (name == "z-else") return ControlTag::Else;
  if (name == "z-for") return ControlTag::For;
  if (name == "z-empty") return ControlTag::Empty;
  return ControlTag::None;
}

bool is_block_element_name(std::string_view name) {
  // An empty name would pack to zeros, equal an empty slot and be reported as found. The upper
  // limit keeps the shifts of `pack_lower` in range.
  if (name.empty() || name.size() > kLongestBlockElementName) return false;
  const PackedName packed = pack_lower(name);
  for (std::size_t i = block_name_slot(packed);; i = (i + 1) % kBlockNameSlots) {
    const PackedName& slot = kBlockNameTable[i];
    if (slot == packed) return true;
    if (slot.head == 0) return false;
  }
}

BodyMode body_mode(std::string_view name) {
  // Comes before the block test because `pre`, `style` and `script` are block names too. HTML
  // names match in any case, `z-` names exactly.
  if (ascii::iequals(name, "pre") || ascii::iequals(name, "style") || ascii::iequals(name, "script") ||
      ascii::iequals(name, "textarea") || name == "z-raw") {
    return BodyMode::Verbatim;
  }
  if (name == "z-if" || name == "z-elif" || name == "z-else" || name == "z-for" ||
      name == "z-empty" || name == "z-fill") {
    return BodyMode::BlockContainer;
  }
  if (is_block_element_name(name) || ascii::iequals(name, "select") || ascii::iequals(name, "optgroup")) {
    return BodyMode::BlockContainer;
  }
  return BodyMode::InlineContainer;
}


void classify_layout(const ast::ElementList& elements, std::optional<std::string_view> parent,
                     ControlBodyCache& cache, std::vector<ElementLayout>& out) {
  out.clear();
  out.reserve(elements.size());
  // Most bodies hold no control-tag node: one sweep, and no chains to resolve.
  bool control = false;
  for (const ast::TemplateElement& e : elements) {
    const ast::NodeWithBody* wb = ast::node_with_body(e);
    // This layout depends on a body that the sweep does not enter, so the sweep is given up and
    // the stack below starts over from the first element.
    if (wb && classify_control_tag(wb->start_tag.name_text()) != ControlTag::None) {
      control = true;
      break;
    }
    out.push_back(classify_element(e, parent, nullptr));
    if (out.back().control != ControlTag::None) control = true;
  }
  if (!control) return;
  out.clear();

  // Frames above `depth` are finished and keep their storage for the next one.
  std::vector<ControlBodyCache::Frame>& stack = cache.frames_;
  std::size_t depth = 0;
  auto push = [&](const ast::ElementList* list, std::optional<std::string_view> list_parent,
                  const ast::Template* body) {
    if (depth == stack.size()) stack.emplace_back();
    ControlBodyCache::Frame& f = stack[depth++];
    f.elements = list;
    f.parent = list_parent;
    f.layouts.clear();
    f.layouts.reserve(list->size());
    f.body = body;
  };
  push(&elements, parent, nullptr);
  for (;;) {
    // Fetched anew in each round, since `push` may move the frames. The number of layouts found is
    // also the index of the next element.
    ControlBodyCache::Frame& frame = stack[depth - 1];
    if (frame.layouts.size() < frame.elements->size()) {
      const ast::TemplateElement& e = (*frame.elements)[frame.layouts.size()];
      const std::pair<FlowKind, FlowKind>* summary = nullptr;
      const ast::NodeWithBody* wb = ast::node_with_body(e);
      if (wb && classify_control_tag(wb->start_tag.name_text()) != ControlTag::None) {
        summary = cache.find(&wb->body);
        if (!summary) {
          // No layout is added yet, so once the inner body is popped the same element comes up
          // again and its summary is found.
          push(&wb->body.elements, std::string_view(wb->start_tag.name_text()), &wb->body);  // may move `frame`
          continue;
        }
      }
      frame.layouts.push_back(classify_element(e, frame.parent, summary));
      continue;
    }
    resolve_chains(frame.layouts, cache.chain_members_);
    if (depth == 1) {
      // Copied rather than moved, so that the frame keeps its storage for the next call.
      out.assign(frame.layouts.begin(), frame.layouts.end());
      return;
    }
    cache.emplace(frame.body, summarize_body(frame.layouts));
    --depth;
  }
}

std::vector<ElementLayout> classify_layout(const ast::ElementList& elements,
                                           std::optional<std::string_view> parent,
                                           ControlBodyCache& cache) {
  std::vector<ElementLayout> out;
  classify_layout(elements, parent, cache, out);
  return out;
}

}  // namespace zelvo::template_format
