// The walk over a template's elements: text, expressions and foreign parts
// directly, every tag through the lowering its name selects, and the entry
// that hands the result to a language back-end.
#include <algorithm>
#include <memory>
#include <optional>

#include "common/ascii.h"
#include "template_ast/debug_text.h"
#include "template_compiler/lowering.h"
#include "template_parser/parser.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

// Every nesting the parser accepts lowers, with room for control-flow
// attributes on the way.
static_assert(kMaxLoweringDepth > parser::kMaxElementDepth + 64);

namespace {

bool is_valid_html_tag_name(std::string_view name) {
  if (name.empty() || !ascii::is_letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!ascii::is_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') {
      return false;
    }
  }
  return true;
}

// Refuses a tag that names its target both statically and dynamically.
Status check_is_conflict(const TagNode& node) {
  bool is = false;
  bool z_is = false;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    is = is || parser::is_is_attribute(node.name, attr.key_text());
    z_is = z_is || parser::is_z_is_attribute(node.name, attr.key_text());
  });
  if (is && z_is) {
    return fail(Error::syntax("<" + node.name + "> accepts either 'is' or 'z-is', not both"));
  }
  return {};
}

// The name a `<z-component>` or `<z-element>` gives statically: the first
// non-empty `is` value, unless a `z-bind` may supply attributes at run time.
std::optional<std::string> static_is_value(const TagNode& node) {
  bool spread = false;
  std::optional<std::string> value;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    spread = spread || attr.key_text() == "z-bind";
    if (!value && parser::is_is_attribute(node.name, attr.key_text()) && attr.inner_value() &&
        !attr.inner_value()->content.empty()) {
      value = attr.inner_value()->content;
    }
  });
  if (spread) return std::nullopt;
  return value;
}

// Drops the attributes whose key `matches`.
template <class Pred>
void drop_attributes(TagNode& node, Pred matches) {
  std::vector<std::size_t> found;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t i) {
    if (matches(attr.key_text())) found.push_back(i);
  });
  for (std::size_t i : found) node.drop(i);
}

// `<z-component is="card">` becomes `<z-card>`.
[[gnu::noinline]] Status resolve_component_tag(TagNode& node) {
  ZELVO_TRY_VOID(check_is_conflict(node));
  if (std::optional<std::string> name = static_is_value(node)) {
    node.name = "z-" + *name;
    drop_attributes(node, [](std::string_view key) { return key == "is"; });
  }
  return {};
}

// `<z-element is="div">` becomes `<div>`, a void element without children
// self-closing; `runtime` is set when the tag is only known at run time.
[[gnu::noinline]] Status resolve_element_tag(TagNode& node, bool& runtime) {
  ZELVO_TRY_VOID(check_is_conflict(node));
  std::optional<std::string> name;
  if (!node.contains_fills) name = static_is_value(node);
  runtime = !name;
  if (runtime) return {};
  if (!is_valid_html_tag_name(*name)) {
    std::string shown;
    ast::write_debug(shown, std::string_view(*name));
    return fail(Error::syntax("<z-element>: " + shown + " is not a valid HTML tag name"));
  }
  node.name = *name;
  drop_attributes(node, [](std::string_view key) { return ascii::iequals(key, "is"); });

  if (node.body != nullptr && parser::is_void_element(*name)) {
    if (has_meaningful_children(*node.body)) {
      return fail(Error::syntax("<z-element>: void element '" + *name +
                                       "' cannot have children"));
    }
    node.body = nullptr;
    node.end_tag = nullptr;
    node.end = node.tag->token.end_index;
    node.contains_fills = false;
  }
  return {};
}

// `<z-raw>` yields its text and foreign parts as they stand.
[[gnu::noinline]] Status lower_raw(const TagNode& node, CodeNodes& out) {
  if (node.body == nullptr) return {};
  for (const ast::TemplateElement& e : *node.body) {
    if (const auto* text = ast::payload<ast::Text>(e)) {
      emit_text(out, text->token.content);
    } else if (const auto* part = ast::payload<ast::ForeignSourcePart>(e)) {
      emit(out, lower_foreign_part(*part));
    } else {
      return fail(
          Error::value("Internal error: parsed Zelvo syntax reached a <z-raw> body"));
    }
  }
  return {};
}

// Text, an expression or a foreign part.
[[gnu::noinline]] void lower_leaf(const ast::TemplateElement& element, CodeNodes& out) {
  if (const auto* text = ast::payload<ast::Text>(element)) {
    emit_text(out, text->token.content);
  } else if (const auto* expr = ast::payload<ast::Expr>(element)) {
    CodeNodes used;
    used.reserve(expr->used_variables.size());
    for (const ast::Token& t : expr->used_variables) used.push_back(name_node(t.content));
    emit(out, CodeNode::call("ExprNode", make_nodes(source_node(),
                                          range_node(expr->token.start_index, expr->token.end_index),
                                          CodeNode::literal(expr->value.content),
                                          CodeNode::tuple(std::move(used)))));
  } else if (const auto* part = ast::payload<ast::ForeignSourcePart>(element)) {
    emit(out, lower_foreign_part(*part));
  }
}

// The items of a list, their tags' views still to be made (see tag_at).
// `items` is emptied first (its storage serves list after list).
void list_items(const ast::ElementList& elements, Items& items) {
  items.elements = elements.data();
  items.count = elements.size();
  items.views.clear();
  items.last = nullptr;
}

// The one item of a wrapper's body: the tag it wraps (consumed), expanded in turn.
[[gnu::noinline]] Status wrapped_items(TagNode& wrapped, Items& items) {
  items.elements = nullptr;
  items.count = 1;
  items.views.clear();
  items.last = nullptr;
  ZELVO_TRY(TagNode tag, expand_directive_attribute(std::move(wrapped)));
  items.last = &items.views.push(std::move(tag));
  items.last_index = 0;
  return {};
}

[[gnu::noinline]] Error too_deep() {
  return Error::value("template nesting is deeper than " +
                             std::to_string(kMaxLoweringDepth) + " levels");
}

class DepthScope {
 public:
  explicit DepthScope(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  std::size_t& depth_;
};

}  // namespace

DeepCall<Status> Lowering::lower_elements(const ast::ElementList& elements,
                                       CodeNodes& out) {
  if (depth_ + 1 > kMaxLoweringDepth) co_return fail(too_deep());
  Items& items = items_at(depth_);
  list_items(elements, items);
  co_return co_await lower_items(items, out);
}

// Only picks the callee, so it needs no frame of its own.
DeepCall<Status> Lowering::lower_body(TagNode& node, CodeNodes& out) {
  if (node.body != nullptr) return lower_elements(*node.body, out);
  return lower_wrapped(node, out);
}

// A wrapper's body is the one tag it wraps.
DeepCall<Status> Lowering::lower_wrapped(TagNode& wrapper, CodeNodes& out) {
  if (depth_ + 1 > kMaxLoweringDepth) co_return fail(too_deep());
  Items& items = items_at(depth_);
  ZELVO_CO_TRY_VOID(wrapped_items(*wrapper.wrapped, items));
  co_return co_await lower_items(items, out);
}

DeepCall<Result<CodeNode>> Lowering::lower_body_list(TagNode& node) {
  CodeNodes body;
  body.reserve(4);  // a body is rarely more than text, a node and text
  if (lists_ < kListsPerStatement) {
    ++lists_;
    Status status = co_await lower_body(node, body);
    --lists_;
    ZELVO_CO_TRY_VOID(std::move(status));
    co_return CodeNode::list(std::move(body));
  }
  const std::size_t outer = lists_;
  lists_ = 0;
  Status status = co_await lower_body(node, body);
  lists_ = outer;
  ZELVO_CO_TRY_VOID(std::move(status));
  // The lists inside this one were named while it was lowered, so every local
  // comes after the locals it refers to.
  std::string name = "_nested_" + std::to_string(locals_.size() + 1);
  locals_.push_back({name, std::move(body)});
  co_return CodeNode::raw(std::move(name));
}

// The number of items the top list may hold before its finished ones are written.
constexpr std::size_t kFlushItems = 2;

Result<TagNode*> tag_at(Items& items, std::size_t i) {
  if (items.last != nullptr && items.last_index == i) return items.last;
  const ast::TemplateElement* element = items.element(i);
  if (element == nullptr) return nullptr;  // a wrapper's tag is made with its items
  const ast::Node* node = ast::node_of(*element);
  if (node == nullptr) return nullptr;
  ZELVO_TRY(TagNode tag, expand_directive_attribute(TagNode::of(*node)));
  items.last = &items.views.push(std::move(tag));
  items.last_index = i;
  return items.last;
}

void Items::forget_before(std::size_t i) {
  if (last == nullptr || last_index < i) {
    last = nullptr;
    views.clear();
    return;
  }
  // A chain looked ahead at item `i`: its view moves to the first slot.
  if (last == &views.first()) {
    views.keep_first();
    return;
  }
  TagNode kept = std::move(*last);
  views.clear();
  last = &views.push(std::move(kept));
}

DeepCall<Status> Lowering::lower_items(Items& items, CodeNodes& out) {
  DepthScope scope(depth_);
  for (std::size_t i = 0; i < items.count;) {
    items.forget_before(i);
    ZELVO_CO_TRY(TagNode* node, tag_at(items, i));
    const ast::TemplateElement* element = items.element(i++);
    if (node) {
      ZELVO_CO_TRY_VOID(co_await lower_node(*node, items, i, out));
    } else {
      lower_leaf(*element, out);
    }
    if (&out == top_) {
      if (out.size() >= kFlushItems) flush(out);
      write_long_text(out);
    }
  }
  co_return {};
}

Items& Lowering::items_at(std::size_t depth) {
  while (items_.size() <= depth) items_.push_back(std::make_unique<Items>());
  return *items_[depth];
}

void Lowering::flush(CodeNodes& out) {
  const auto last = out.end() - 1;
  write_items(out.begin(), last);
  out.erase(out.begin(), last);
}

void Lowering::write_items(CodeNodes::const_iterator from, CodeNodes::const_iterator to) {
  if (text_open_ && from != to) {
    // The first item is the rest of the literal whose text was written.
    text_open_ = false;
    writer_->add_text_piece(std::get<CodeNode::Literal>(from->value).text);
    writer_->end_text();
    ++from;
  }
  for (; from != to; ++from) writer_->add(*from);
}

void Lowering::write_text_piece(std::string& text) {
  // The literal stays, empty, for the text that follows to join: it is
  // ended when it is written.
  if (writer_->add_text_piece(text)) {
    text.clear();
    text_open_ = true;
  }
}

DeepCall<Status> Lowering::lower_node(TagNode& node, Items& items, std::size_t& next,
                                      CodeNodes& out) {
  const std::string& name = node.name;
  // Only picks the callee, so it needs no frame of its own.
  if (name == "z-if" || name == "z-for") return lower_chain(node, items, next, out);
  if (name == "z-raw") return deep_value(lower_raw(node, out));
  if (name == "z-slot") return lower_slot_or_fill(node, "SlotNode", out);
  if (name == "z-fill") return lower_slot_or_fill(node, "FillNode", out);
  if (parser::is_component_builtin_tag(name)) return lower_component_tag(node, out);
  if (parser::is_element_tag(name)) return lower_element_tag(node, out);
  if (parser::starts_with_z_prefix(name)) return lower_component(node, "range", out);
  return lower_element(node, out);
}

DeepCall<Status> Lowering::lower_component_tag(TagNode& node, CodeNodes& out) {
  ZELVO_CO_TRY_VOID(resolve_component_tag(node));
  co_return co_await lower_component(node, "range", out);
}

DeepCall<Status> Lowering::lower_element_tag(TagNode& node, CodeNodes& out) {
  bool runtime = false;
  ZELVO_CO_TRY_VOID(resolve_element_tag(node, runtime));
  if (runtime) co_return co_await lower_component(node, "element", out);
  co_return co_await lower_element(node, out);
}

namespace {

Status lower_template(Lowering& lowering, const ast::Template& tmpl, CodeNodes& out) {
  return run_deep(lowering.lower_elements(tmpl.elements, out));
}

// The error of an entry point: the lowering's record with its message behind
// "Compile error: " and the code of its family.
Error compile_error(Error e) {
  e.message.insert(0, "Compile error: ");
  if (e.code.empty()) {
    if (e.kind == ErrorKind::Syntax) e.code = kSyntaxErrorCode;
    if (e.kind == ErrorKind::Value) e.code = kValueErrorCode;
  }
  return e;
}

Result<CodeNodes> lower_whole_template(const ast::Template& tmpl) {
  Lowering lowering;
  CodeNodes out;
  ZELVO_TRY_VOID(lower_template(lowering, tmpl, out));
  if (!lowering.take_locals().empty()) {
    return fail(Error::internal("the template nests too deeply for one list of code nodes"));
  }
  return out;
}

// About the size of the generated source: markup is copied nearly as it
// stands, and each dynamic part becomes a call with its place and its names,
// a few times its own length (about 2.3 times the page for a typical page).
std::size_t source_size_hint(const ast::Template& tmpl) {
  if (tmpl.elements.empty()) return 64;
  const ast::TemplateElement& last = tmpl.elements.back();
  std::uint64_t end = 0;
  if (const ast::Node* node = ast::node_of(last)) {
    if (const auto* with_body = ast::get_if<ast::NodeWithBody>(node)) {
      end = with_body->end_tag.token.end_index;
    } else {
      end = ast::get<ast::NodeSelfClosing>(*node).start_tag.token.end_index;
    }
  } else if (const auto* text = ast::payload<ast::Text>(last)) {
    end = text->token.end_index;
  } else if (const auto* expr = ast::payload<ast::Expr>(last)) {
    end = expr->token.end_index;
  } else if (const auto* part = ast::payload<ast::ForeignSourcePart>(last)) {
    end = part->token.end_index;
  }
  // Offsets of a tree built by hand may be anything: the hint stays modest,
  // and a larger source grows as it is written.
  constexpr std::uint64_t kMaxHint = std::uint64_t{1} << 24;
  return static_cast<std::size_t>(std::min<std::uint64_t>(end, kMaxHint) / 2 * 5 + 256);
}

Result<PageBuffer> compile_to_source(const ast::Template& tmpl, lang::HostLanguage language,
                                     PageBuffer buffer) {
  const lang::ExpressionLanguage& backend = lang::language_backend(language);
  std::unique_ptr<lang::CodeWriter> writer = backend.code_writer();
  Lowering lowering;
  CodeNodes out;
  if (writer == nullptr) {
    ZELVO_TRY_VOID(lower_template(lowering, tmpl, out));
    auto source = backend.generate_code_with_locals(lowering.take_locals(), std::move(out));
    if (!source.ok()) return fail(Error::value(std::move(source.error().message)));
    return PageBuffer(*source);
  }
  writer->write_into(std::move(buffer));
  writer->reserve(source_size_hint(tmpl));
  lowering.stream_to(writer.get(), &out);
  ZELVO_TRY_VOID(lower_template(lowering, tmpl, out));
  lowering.write_items(out.begin(), out.end());
  return writer->finish(lowering.take_locals());
}

}  // namespace

Result<CodeNodes> compile_template_core(const ast::Template& tmpl) {
  auto nodes = lower_whole_template(tmpl);
  if (!nodes.ok()) return fail(compile_error(std::move(nodes).error()));
  return nodes;
}

Result<PageBuffer> compile_template_pages(const ast::Template& tmpl, lang::HostLanguage language,
                                          PageBuffer buffer) {
  auto source = compile_to_source(tmpl, language, std::move(buffer));
  if (!source.ok()) return fail(compile_error(std::move(source).error()));
  return source;
}

Result<std::string> compile_template(const ast::Template& tmpl, lang::HostLanguage language) {
  ZELVO_TRY(PageBuffer source, compile_template_pages(tmpl, language));
  return source.to_string();
}

}  // namespace zelvo::compiler
