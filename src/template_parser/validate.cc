// The validation step of finished nodes: tag-name case, client props and
// metadata placement, attribute names and values, control-flow sequencing, and
// the bookkeeping that adds a node to its parent.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "common/ascii.h"
#include "template_parser/builder.h"
#include "template_parser/predicates.h"
#include "template_parser/tag_tables.h"

namespace zelvo::parser::detail {
namespace {

std::string position_text(const ast::HtmlAttr& attr, const ParserContext& context) {
  const ast::LineCol lc = attr.token.line_col(&context.root_source->lines());
  return "(line " + std::to_string(lc.line) + ", column " + std::to_string(lc.column) + ")";
}

// The inner value's text read in place (what `inner_value()->content` is,
// without making the token).
bool value_is_empty(const ast::HtmlAttr& attr) {
  const ast::InnerToken& inner = attr.inner_value_storage();
  // An attribute without an inner value and one whose text is only white space both count as
  // empty, so the callers need no separate test for a bare key. The inner text is read against the
  // token of the whole value, with `kNoToken` in its place when there is none.
  return !inner.has_value() || is_whitespace_only(inner.text(attr.value ? *attr.value : ast::kNoToken));
}

// ---- attribute names

// The attributes of one tag by a name (their key, or their logical name), which
// compares ASCII case-insensitively on HTML-style tags and exactly otherwise. A
// handful of names is searched in place; a tag with many attributes switches to
// a hash map, so no tag costs quadratic time.
class NameTable {
 public:
  explicit NameTable(bool fold) : fold_(fold) {}

  // The attribute recorded under `name`, or null after recording `attr` there.
  const ast::HtmlAttr* find_or_add(std::string_view name, const ast::HtmlAttr* attr) {
    if (large_.empty()) {
      for (std::size_t i = 0; i < count_; ++i) {
        std::string_view n = small_[i].name();
        if (fold_ ? ascii::iequals(n, name) : n == name) return small_[i].attr;
      }
      if (count_ < kSmall) {
        small_[count_++] = {name.data(), name.size(), attr};
        return nullptr;
      }
      // Reached only with 16 names stored and a new one to add, so every entry of `small_` is
      // filled and may be read. The 17th distinct name thus moves the first 16 into the map and
      // then joins them there.
      for (const Entry& e : small_) large_.emplace(key(e.name()), e.attr);
    }
    // `try_emplace` leaves an existing entry alone, which keeps the first attribute on record just
    // as the array search does. The key is lowered first when names fold, since the map itself
    // compares exactly.
    auto [it, added] = large_.try_emplace(key(name), attr);
    return added ? nullptr : it->second;
  }

 private:
  std::string key(std::string_view name) const {
    return fold_ ? ascii::lower(name) : std::string(name);
  }

  // A name and its attribute; plain data, so the table is not cleared before use
  // (only the first `count_` entries are ever read).
  struct Entry {
    const char* data;
    std::size_t size;
    const ast::HtmlAttr* attr;
    std::string_view name() const { return {data, size}; }
  };
  static constexpr std::size_t kSmall = 16;

  bool fold_;
  std::size_t count_ = 0;
  Entry small_[kSmall];
  std::unordered_map<std::string, const ast::HtmlAttr*> large_;
};

// Makes one pass over the attributes with three tests: a key written twice, two spellings of one
// logical name, and two control-flow keys of one group. The clash between the two groups is tested
// after the pass, because it must not depend on which attribute comes first. The first refusal met
// is the one reported, at the later attribute of the pair in the pass.
ParseStatus check_attribute_names(const ast::HtmlStartTag& tag, const ParserContext& context) {
  // Every refusal below is about two attributes.
  if (tag.attrs.size() < 2) return {};
  std::string_view name = tag.name_text();
  const bool html_style = is_html_style_tag(name);
  // Two tables are needed because `title` and `z-title` differ as keys yet give the same logical
  // name. `seen` holds whole keys and `logical` holds names without the "z-".
  NameTable seen(html_style);
  NameTable logical(html_style);
  const ast::HtmlAttr* groups[2] = {nullptr, nullptr};

  for (const ast::HtmlAttr& attr : tag.attrs) {
    std::string_view key = attr.key_text();
    // Skipped before either table sees it, so a tag may carry several `z-bind` attributes.
    if (same(key, "z-bind")) continue;
    if (seen.find_or_add(key, &attr) != nullptr) {
      return fail(token_error(context, attr.token,
                              "Duplicate attribute '" + std::string(key) +
                                  "' found. Each attribute name can only appear once (except "
                                  "'z-bind')."));
    }

    const bool control_flow = is_control_flow_attribute(key);
    // Control-flow keys and metadata markers supply no attribute of the element, so they stay out
    // of the logical names. Otherwise a plain `if` attribute would clash with `z-if`.
    if (!control_flow && attr.kind != ast::HtmlAttrKind::Meta) {
      std::string_view bare = starts_with_z_prefix(key) ? std::string_view(key).substr(2) : key;
      // `class` beside `z-class` is accepted on an HTML-style tag, and likewise for `style`. Two
      // attributes both written `class` are still refused, by the `seen` table above. On other
      // tags these names get no exemption.
      bool exempt = html_style && (ascii::iequals(bare, "class") || ascii::iequals(bare, "style"));
      const ast::HtmlAttr* first = exempt ? nullptr : logical.find_or_add(bare, &attr);
      if (first != nullptr) {
        std::string_view first_key = first->key_text();
        // `$z-props` and `z-$z-props` both come down to the logical name `$z-props`. Such a pair
        // passes only if both keys are client ones and the tag is a component; on another tag it
        // is refused like other double spellings.
        bool both_client = is_client_event_or_props(first_key) &&
                           is_client_event_or_props(key) && is_component_tag(name);
        if (!both_client) {
          std::string shown = html_style ? ascii::lower(bare) : std::string(bare);
          return fail(token_error(context, attr.token,
                                  "Attributes '" + std::string(first_key) + "' and '" + std::string(key) +
                                      "' provide the same logical attribute '" + shown +
                                      "'. Choose one explicit spelling; use 'z-bind' for values "
                                      "supplied dynamically."));
        }
      }
    }
    if (control_flow) {
      // Group 1 holds `z-for` and `z-empty`, group 0 the remaining control-flow keys. At most one
      // key of each is kept, so `z-if` with `z-else` stops here, while `z-if` with `z-for` fills
      // both slots and goes on to the test after the loop.
      int group = same(key, "z-for") || same(key, "z-empty") ? 1 : 0;
      if (groups[group] != nullptr) {
        return fail(token_error(
            context, attr.token,
            "Cannot have both '" + std::string(groups[group]->key_text()) + "' and '" + std::string(key) +
                "' attributes on the same tag. Only one control flow attribute from the group [" +
                (group == 0 ? "z-if, z-elif, z-else" : "z-for, z-empty") + "] is allowed."));
      }
      groups[group] = &attr;
    }
  }
  // With a key from each group, only `z-for` is accepted as the second: `z-if` with `z-for`
  // passes, `z-if` with `z-empty` is refused. The error points at the group 1 attribute even when
  // it is written first.
  if (groups[0] != nullptr && groups[1] != nullptr && groups[1]->key_text() != "z-for") {
    std::string_view c = groups[0]->key_text();
    std::string_view l = groups[1]->key_text();
    return fail(token_error(context, groups[1]->token,
                            "Cannot have '" + std::string(c) + "' together with '" + std::string(l) + "'. '" + std::string(c) +
                                "' has higher priority and will wrap the content before '" + std::string(l) +
                                "'."));
  }
  return {};
}

// ---- attribute values

ParseStatus check_attribute_values(const ast::HtmlStartTag& tag, const ParserContext& context) {
  std::string_view name = tag.name_text();
  for (const ast::HtmlAttr& attr : tag.attrs) {
    std::string_view key = attr.key_text();
    // This test and the next must come before the skip of static attributes below, since they are
    // about static values. Further down, an empty static value is not refused.
    if (is_is_attribute(name, key) && value_is_empty(attr)) {
      return fail(token_error(context, attr.token,
                              "Tag '<" + std::string(name) + ">' static 'is' must have a non-empty value."));
    }
    if ((same(name, "z-slot") || same(name, "z-fill")) && same(key, "name") && value_is_empty(attr)) {
      return fail(token_error(context, attr.token,
                              "Tag '<" + std::string(name) + ">' static 'name' must have a non-empty value."));
    }
    // An empty static attribute is legal, such as a bare `disabled`, so only expression and
    // template values go on to the tests below.
    if (attr.kind == ast::HtmlAttrKind::Static || attr.kind == ast::HtmlAttrKind::Meta) continue;
    if (attr.kind == ast::HtmlAttrKind::Template) {
      if (same(key, "z-bind")) {
        return fail(token_error(context, attr.token,
                                "'z-bind' must be an expression that resolves to a mapping; "
                                "template values are not allowed."));
      }
      // These keys must hold an expression whatever the template value contains, so they are
      // refused before the value is tested for emptiness. Template values on other keys fall
      // through and must still be non-empty.
      if (is_z_is_attribute(name, key) ||
          (same(key, "z-name") && (same(name, "z-slot") || same(name, "z-fill"))) ||
          (same(key, "z-required") && same(name, "z-slot"))) {
        return fail(token_error(context, attr.token,
                                "'" + std::string(key) + "' on '<" + std::string(name) +
                                    ">' must be an expression; template values are not allowed."));
      }
    }
    // `z-else` and `z-empty` carry no condition or clause, so they pass without a value. What is
    // left after this line is an empty value on a key that needs one.
    if (same(key, "z-else") || same(key, "z-empty") || !value_is_empty(attr)) continue;
    // These four have a message of their own because there is no static spelling to suggest for
    // them, unlike `z-disabled`, for which the message below proposes `disabled`.
    if (same(key, "z-bind") || same(key, "z-if") || same(key, "z-elif") || same(key, "z-for")) {
      return fail(token_error(context, attr.token,
                              "'" + std::string(key) + "' attribute must have a non-empty value."));
    }
    // `substr(2)` throws on a key shorter than two characters, so such a key gives an empty
    // suggestion instead.
    std::string bare(key.size() >= 2 ? key.substr(2) : std::string_view());
    return fail(token_error(context, attr.token,
                            "Dynamic attribute '" + std::string(key) +
                                "' must have a non-empty value. Write '" + bare +
                                "' for a static boolean attribute, or give it an expression: " +
                                std::string(key) + "=\"...\"."));
  }
  return {};
}

// ---- control-flow sequencing

bool is_white_space_text(const ast::TemplateElement& e) {
  const auto* text = ast::payload<ast::Text>(e);
  return text != nullptr && is_whitespace_only(text->token.content);
}

// Expects `siblings` without `node` itself: the last element is then the one just before it, and
// `validate_template` appends the node only after this check. First the tag's role is matched with
// the node before it, then the grouping of fills with their siblings is tested. An empty list of
// predecessors means the role may stand anywhere.
ParseStatus check_control_flow_sequence(const ast::Node& node,
                                        const ast::ElementList& siblings,
                                        bool siblings_have_fill, const ParserContext& context) {
  const ast::HtmlStartTag& tag = start_tag_of(node);
  std::string_view role = control_flow_role(tag);
  std::span<const std::string_view> allowed = control_flow_predecessors(role);
  if (!allowed.empty()) {
    auto prefix = [&] {
      return "Tag '<" + std::string(role) + ">' must follow one of: " + format_tag_list(allowed) +
             ". ";
    };
    bool found = false;
    // Walks back from the nearest sibling, passing over white-space text, and lets the first other
    // element decide. Text such as "abc" is refused at once, a node must have one of the allowed
    // roles, and an accepted node ends the loop. If only white space or nothing lies before the
    // tag, `found` stays false and the tag is refused below.
    for (auto it = siblings.rbegin(); it != siblings.rend() && !found; ++it) {
      if (is_white_space_text(*it)) continue;
      const auto* previous = ast::node_of(*it);
      if (previous == nullptr) {
        return fail(token_error(context, tag.token, prefix() + "Found other content in between."));
      }
      std::string_view previous_role = control_flow_role(start_tag_of(*previous));
      if (std::find(allowed.begin(), allowed.end(), previous_role) == allowed.end()) {
        return fail(token_error(context, tag.token,
                                prefix() + "Found '<" + std::string(previous_role) + ">' instead."));
      }
      found = true;
    }
    if (!found) return fail(token_error(context, tag.token, prefix() + "No previous tag found."));
  }

  std::string_view name = tag.name_text();
  // Grouping matters only when the tag is a fill or a fill already stands among its siblings. For
  // others the work ends here.
  if (!same(name, "z-fill") && !siblings_have_fill) return {};
  const ast::Node* previous = nullptr;
  for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
    // Unlike the walk above, this one passes over everything that is not a node, so text between
    // two tags does not hide the earlier tag from the grouping test.
    if ((previous = ast::node_of(*it)) != nullptr) break;
  }
  if (previous == nullptr) return {};
  const ast::HtmlStartTag& previous_tag = start_tag_of(*previous);
  std::string_view previous_name = previous_tag.name_text();
  bool grouped = is_fill_or_control_flow_tag(name);
  // Both tags must be fills or control flow, or neither. `<div>` after `<z-fill>` is refused, and
  // so is `<z-fill>` after `<div>`.
  if (grouped != is_fill_or_control_flow_tag(previous_name)) {
    return fail(token_error(context, tag.token,
                            "Tag '<" + std::string(name) + ">' cannot follow '<" + std::string(previous_name) +
                                ">' here. '<z-fill>' (and control flow) tags must be grouped "
                                "together, not mixed with other tags."));
  }
  if (!grouped) return {};
  // Passes a node that is not a control-flow tag or has no body; a control-flow tag with a body
  // must hold fills only.
  auto mixed = [&](const ast::Node& n, const ast::HtmlStartTag& t) -> ParseStatus {
    const auto* with_body = ast::get_if<ast::NodeWithBody>(&n);
    if (is_control_flow_tag(t.name_text()) && with_body && !fills_only(with_body->body)) {
      return fail(token_error(context, t.token,
                              "Control flow tag '<" + std::string(t.name_text()) +
                                  ">' is a sibling of '<z-fill>' but contains non-fill content. "
                                  "When mixed with '<z-fill>' tags, control flow tags must contain "
                                  "only '<z-fill>' or other control flow tags."));
    }
    return {};
  };
  ZELVO_TRY_VOID(mixed(node, tag));
  // The previous tag is tested again because it may have been accepted before a fill appeared. In
  // `<z-if>text</z-if><z-fill>` the `z-if` passes when it is added, and is refused only when the
  // fill arrives, with the error at the `z-if`.
  return mixed(*previous, previous_tag);
}

// ---- bookkeeping

// A slot declared by `tag`, added to the slots of `current`. A default slot's
// made-up name lies beside its token in `records` (the tree's arena) when
// given, else on the heap, where the context notes it.
void register_slot(const ast::HtmlStartTag& tag, ast::Template& current, Arena* records,
                   const ParserContext& context) {
  const ast::HtmlAttr* name_attr = nullptr;
  const ast::HtmlAttr* required_attr = nullptr;
  // The search runs backwards so that the last attribute able to supply a value is the one that
  // counts, and `z-bind` is a candidate for both. With `name="a"` before a `z-bind`, the `z-bind`
  // is taken and the name is unknown here; with the two swapped, `name` is taken and the slot is
  // recorded as "a".
  for (auto it = tag.attrs.rbegin(); it != tag.attrs.rend(); ++it) {
    std::string_view key = it->key_text();
    if (!name_attr && (same(key, "name") || same(key, "z-name") || same(key, "z-bind"))) name_attr = &*it;
    if (!required_attr && (same(key, "required") || same(key, "z-required") || same(key, "z-bind"))) {
      required_attr = &*it;
    }
  }
  ast::StaticNamedSlot slot;
  if (name_attr == nullptr) {
    slot.token = tag.token;
    // A text of another length than its range, kept beside the token (see
    // ast::Token).
    slot.token.content = "default";
    if (records != nullptr) {
      slot.token.settle(*records);
    } else {
      context.records_outside_arena = true;
    }
  } else if (name_attr->key_text() == "name" && name_attr->inner_value()) {
    // The slot takes the token of the name's value, so its position is that of the name and not of
    // the tag.
    slot.token = *name_attr->inner_value();
  } else {
    // The name comes from an expression or a `z-bind`, so it is not known while parsing and no
    // slot is recorded.
    return;
  }
  // Without a candidate the slot is optional, and a static `required` makes it required. For
  // `z-required` or `z-bind` the answer is not known here, and the field keeps the value the slot
  // was constructed with.
  if (required_attr == nullptr) {
    slot.required = false;
  } else if (required_attr->key_text() == "required") {
    slot.required = true;
  }
  current.mutable_slots().push_back(std::move(slot));
}

}  // namespace

ParseStatus check_tag_name_case(const ast::Token& name_token, bool end_tag,
                                const ParserContext& context) {
  std::string_view name = name_token.content;
  // Both refusals are about names that begin with "Z-" or "z-".
  if (name.size() < 2 || name[1] != '-') return {};
  const std::string_view slash = end_tag ? "/" : "";
  // Tested before the reserved names, so `Z-card` gets the advice to write `z-card`. Only the
  // prefix is changed in the suggestion; the rest of the name is repeated as written.
  if (name.size() >= 2 && name[0] == 'Z' && name[1] == '-') {
    return fail(token_error(context, name_token,
                            "Zelvo component tag prefixes are lowercase. Write '<" +
                                std::string(slash) + "z-" + std::string(name).substr(2) + ">' instead of '<" +
                                std::string(slash) + std::string(name) + ">'."));
  }
  // A reserved name already in its canonical spelling passes, as does a name that is not reserved.
  // Only a different letter case is refused, for start and end tags alike.
  if (auto canonical = reserved_tag_spelling(name); canonical && *canonical != name) {
    return fail(token_error(context, name_token,
                            "Reserved Zelvo structural tags are lowercase. Write '<" +
                                std::string(slash) + std::string(*canonical) + ">' instead of '<" +
                                std::string(slash) + std::string(name) + ">'."));
  }
  return {};
}

ParseStatus check_client_props(const ast::HtmlStartTag& tag, const ParserContext& context) {
  std::string_view name = tag.name_text();
  auto lowercase_error = [&](const ast::HtmlAttr& attr) {
    return fail(token_error(context, attr.token,
                            "Zelvo client directive names are lowercase. Write '$z-props' or "
                            "'z-$z-props' instead of '" +
                                std::string(attr.key_text()) + "'."));
  };
  auto placement_error = [&](const ast::HtmlAttr& attr) {
    return fail(token_error(context, attr.token,
                            "'" + std::string(attr.key_text()) + "' is not supported on '<" + std::string(name) + ">' " +
                                position_text(attr, context) +
                                ". It is a client props directive and belongs on a Zelvo component "
                                "tag, including '<z-component>'."));
  };
  for (const ast::HtmlAttr& attr : tag.attrs) {
    std::string_view key = attr.key_text();
    // The key is compared without regard to case first, so that a wrongly cased spelling is
    // reported as such and does not pass as an unknown attribute. The lengths 10 and 8 are those
    // of the two spellings and spare most keys the comparison.
    if (key.size() == 10 && ascii::iequals(key, "z-$z-props")) {
      if (!same(key, "z-$z-props")) return lowercase_error(attr);
      if (!is_component_tag(name)) return placement_error(attr);
    } else if (key.size() == 8 && ascii::iequals(key, "$z-props")) {
      if (!same(key, "$z-props")) return lowercase_error(attr);
      // Tested here because `check_attribute_values` does not refuse an empty static value. It
      // comes before the placement test, so an empty `$z-props` on a plain element is reported as
      // empty, not as misplaced.
      if (value_is_empty(attr)) {
        return fail(token_error(context, attr.token,
                                "'$z-props' must have a non-empty client expression value, e.g. "
                                "$z-props=\"{ theme: currentTheme }\"."));
      }
      if (!is_component_tag(name)) return placement_error(attr);
    }
  }
  return {};
}

ParseStatus check_meta_placement(const ast::HtmlStartTag& tag, const ParserContext& context) {
  std::string_view name = tag.name_text();
  for (const ast::HtmlAttr& attr : tag.attrs) {
    if (attr.kind != ast::HtmlAttrKind::Meta) continue;
    std::string_view key = attr.key_text();
    if (same(key, "#z-ignore")) {
      if (is_reserved_structural_tag(name)) {
        return fail(token_error(context, attr.token,
                                "'" + std::string(key) + "' is not supported on '<" + std::string(name) + ">' " +
                                    position_text(attr, context) +
                                    ". It belongs on a plain HTML element (the ignored subtree) or "
                                    "on a component tag (the ignored component range)."));
      }
    } else if (same(key, "#z-key")) {
      if (is_reserved_structural_tag(name)) {
        return fail(token_error(context, attr.token,
                                "'" + std::string(key) + "' is not supported on '<" + std::string(name) + ">' " +
                                    position_text(attr, context) +
                                    ". It belongs on a plain HTML element (the morph pairing key) "
                                    "or on a component tag (the key of the child instance)."));
      }
    } else {
      return fail(token_error(context, attr.token,
                              "Internal error: unexpected '#z-*' attribute '" + std::string(key) +
                                  "' reached placement validation."));
    }
  }
  return {};
}

// Takes over the node and either appends it to the parent or returns the first refusal. All checks
// run before the parent's lists are changed, so a refused node leaves no slots, comments or
// variables there. The order of the checks decides which error is reported when several apply.
ParseStatus validate_template(Box<ast::Node> box, SlotList&& slots,
                              std::span<const OpenElement> open, CurrentTemplate current,
                              bool body_fills, const ParserContext& context) {
  ast::Node& node = *box;
  auto* with_body = ast::get_if<ast::NodeWithBody>(&node);
  const ast::HtmlStartTag& tag = start_tag_of(node);

  std::vector<FillEntry> fills;
  // When the caller says the body has no fills, the list stays empty, and `contains_fills` is then
  // set to false further down.
  if (with_body != nullptr && body_fills) collect_fills(with_body->body, false, false, false, fills);
  // Both letter-case refusals are about names with "-" second: the others
  // are passed over without making the name's token.
  const std::string_view name = tag.name_text();
  if (name.size() >= 2 && name[1] == '-') {
    ZELVO_TRY_VOID(check_tag_name_case(tag.name(), false, context));
  }
  if (with_body != nullptr) {
    const std::string_view end_name = with_body->end_tag.name_text();
    if (end_name.size() >= 2 && end_name[1] == '-') {
      ZELVO_TRY_VOID(check_tag_name_case(with_body->end_tag.name(), true, context));
    }
  }
  if (same(name, "z-fill")) ZELVO_TRY_VOID(check_fill_placement(tag, open, context));
  // Three of the checks below can only refuse a tag with certain attributes:
  // client props (a key "$z-props" or "z-$z-props" in any case), metadata
  // markers, and values (a dynamic attribute, or any attribute of a "z-" tag).
  // One pass over the keys says which of them can be passed over.
  // The same pass says whether a key is a control-flow name (which gives
  // the tag a control-flow role).
  bool client_props = false, meta = false, dynamic = false, control_flow = false;
  for (const ast::HtmlAttr& attr : tag.attrs) {
    std::string_view key = attr.key_text();
    // A cheap filter that may let through too much: `z-$onclick` also has 10 characters with "$"
    // third, and `check_client_props` then simply finds nothing to refuse. The length is tested
    // first, which keeps the index within the key.
    client_props = client_props || (key.size() == 10 && key[2] == '$') ||
                   (key.size() == 8 && key[0] == '$');
    meta = meta || attr.kind == ast::HtmlAttrKind::Meta;
    dynamic = dynamic || attr.kind == ast::HtmlAttrKind::Expression ||
              attr.kind == ast::HtmlAttrKind::Template;
    control_flow = control_flow || is_control_flow_attribute(key);
  }
  // Built-in tag rules, slots and fills are about "z-" tags; a plain tag has
  // rules only from the caller.
  const bool z_tag = starts_with_z_prefix(name);
  if (client_props) ZELVO_TRY_VOID(check_client_props(tag, context));
  if (z_tag || (context.user_rules != nullptr && !context.user_rules->empty())) {
    ZELVO_TRY_VOID(check_tag_rules(tag, context));
  }
  if (meta) ZELVO_TRY_VOID(check_meta_placement(tag, context));
  // Every refusal of the names is about two attributes.
  if (tag.attrs.size() >= 2) ZELVO_TRY_VOID(check_attribute_names(tag, context));
  if (dynamic || z_tag) ZELVO_TRY_VOID(check_attribute_values(tag, context));
  if (z_tag) ZELVO_TRY_VOID(check_slots_and_fills(node, fills, context));
  // The sequence check refuses a tag with a control-flow role (its name or
  // a key) or beside a fill; any other passes it.
  if (control_flow || z_tag || current.has_fill) {
    ZELVO_TRY_VOID(
        check_control_flow_sequence(node, current.elements, current.has_fill, context));
  }

  ast::Template& t = current.tmpl;
  // Must be set before the fill flags are updated below, which read it for control-flow tags.
  if (with_body != nullptr) with_body->contains_fills = !fills.empty();
  if (same(name, "z-slot")) register_slot(tag, t, current.records, context);
  if (!slots.empty()) {
    for (ast::StaticNamedSlot& s : slots) t.mutable_slots().push_back(std::move(s));
  }
  if (with_body != nullptr && !with_body->body.slots().empty()) {
    const ArenaList<ast::StaticNamedSlot>& inner = with_body->body.slots();
    ArenaList<ast::StaticNamedSlot>& mine = t.mutable_slots();
    // Marks where the copied slots begin, so that only these are settled and the ones already in
    // the list are left alone.
    const std::size_t from = mine.size();
    mine.insert(mine.end(), inner.begin(), inner.end());
    // A copied made-up name has its record on the heap, as copies do: it goes
    // to the arena as the name did.
    if (current.records != nullptr) {
      for (std::size_t i = from; i < mine.size(); ++i) mine[i].token.settle(*current.records);
    }
  }
  const ArenaList<ast::Comment>& comments =
      with_body ? with_body->comments() : ast::get<ast::NodeSelfClosing>(node).comments();
  if (!comments.empty()) append_copies(t.mutable_comments(), comments);
  // An empty list adds nothing to the template's join: it is left out, so
  // that a page of elements without uses gathers no list at all.
  if (with_body != nullptr) {
    if (ast::TokenList used = with_body->used_variables(); !used.empty()) {
      current.used.push_back(std::move(used));
    }
  } else if (const ast::TokenList& used = ast::get<ast::NodeSelfClosing>(node).used_variables();
             !used.empty()) {
    current.used.push_back(used.view());
  }
  // `has_fill` is set for a direct fill only, and turns on the grouping test for later siblings. A
  // control-flow tag with fills inside, as in `<z-if><z-fill/></z-if>`, sets just
  // `fills_in_reach`.
  if (same(name, "z-fill")) {
    current.has_fill = true;
    current.fills_in_reach = true;
  } else if (with_body != nullptr && with_body->contains_fills &&
             is_control_flow_tag(name)) {
    current.fills_in_reach = true;
  }
  // Kept last because it gives the node away, while `node`, `tag` and `name` above all refer into
  // it.
  current.elements.push_back(ast::TemplateElement{std::move(box)});
  return {};
}

}  // namespace zelvo::parser::detail
