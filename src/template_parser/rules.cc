// Tag rules (attributes) and the slots and fills of component tags.
#include <algorithm>
#include <span>
#include <string>

#include "common/ascii.h"
#include "template_parser/builder.h"
#include "template_parser/predicates.h"
#include "template_parser/scopes.h"
#include "template_parser/tag_tables.h"

namespace zelvo::parser::detail {
namespace {

// Puts the separator only between names, so an empty list gives an empty string and a single name
// stands bare. The messages below rely on this when they pass "', '" and supply the outermost
// quotes themselves: a and b become 'a', 'b'. This overload takes the views gathered from tags and
// rules; the next one takes the strings that the rules hold.
std::string join(const std::vector<std::string_view>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += separator;
    out += names[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += separator;
    out += names[i];
  }
  return out;
}

// Compares exactly, letter case included, by a linear scan. Callers with many names to look up
// build a NameList instead.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether tag rules look at an attribute: not at the metadata markers, spreads
// and client props, nor (on component tags) at client event listeners.
bool is_ruled_attribute(const ast::HtmlAttr& attr, bool component) {
  // An attribute dropped here is invisible to the allowed check and to the required check alike,
  // so it can neither break a rule nor satisfy one.
  std::string_view key = attr.key_text();
  if (attr.kind == ast::HtmlAttrKind::Meta || same(key, "z-bind") || same(key, "$z-props") ||
      same(key, "z-$z-props")) {
    return false;
  }
  if (component) {
    // One leading "z-" is taken off before the test, so "z-@click" is treated like "@click". On
    // tags that are not components these keys stay ruled and must be allowed by name. The
    // emptiness test guards rest[0] for a key that is just "z-".
    std::string_view rest = starts_with_z_prefix(key) ? key.substr(2) : key;
    if (!rest.empty() && (rest[0] == '@' || rest.starts_with("x-on:"))) return false;
  }
  return true;
}

// The attribute keys that tag rules look at, in order with repeats.
std::vector<std::string_view> ruled_attribute_names(const ast::HtmlStartTag& tag) {
  // Must apply the same filter as tag_rules_hold, or the quick and the full check would judge
  // different sets of keys. Repeats are kept on purpose: an attribute written twice counts as two
  // when exclusive groups are checked.
  const bool component = is_component_tag(tag.name_text());
  std::vector<std::string_view> names;
  names.reserve(tag.attrs.size());
  for (const ast::HtmlAttr& attr : tag.attrs) {
    if (is_ruled_attribute(attr, component)) names.push_back(attr.key_text());
  }
  return names;
}

bool group_contains(const std::vector<std::string>& group, std::string_view name) {
  return std::find(group.begin(), group.end(), name) != group.end();
}

// True when `tag` keeps `rules`, decided without building anything, so that
// the common case of a passing tag costs no allocation. False sends the tag to
// the full check, which words the message: a failing tag, and a tag under
// rules with long lists of allowed names (which the full check looks up in a
// set rather than scanning them for every attribute).
constexpr std::size_t kQuickAllowedLimit = 32;

// A true result ends check_tag_rules at once, so every condition here must be at least as strict
// as the one in the full check: a violation missed here is never reported. A false result for a
// tag that is in order costs only time, as the full check then decides by itself.
bool tag_rules_hold(const ast::HtmlStartTag& tag, const ast::TagRules& rules) {
  const std::string_view name = tag.name_text();
  const bool component = is_component_tag(name);
  // The ruled keys, read once; a tag with more of them than fit here goes to
  // the full check.
  constexpr std::size_t kMaxKeys = 16;
  // Holds the keys as views on the stack. Only ruled attributes count towards the limit, so a tag
  // with 16 ruled keys and several spreads is still decided here, while a 17th ruled key hands it
  // over.
  std::string_view keys[kMaxKeys];
  std::size_t key_count = 0;
  bool spread = false;
  for (const ast::HtmlAttr& attr : tag.attrs) {
    // Has to be noted before the filter below, because is_ruled_attribute turns "z-bind" away and
    // the spread would otherwise go unnoticed.
    spread = spread || attr.key_text() == "z-bind";
    if (!is_ruled_attribute(attr, component)) continue;
    if (key_count == kMaxKeys) return false;
    keys[key_count++] = attr.key_text();
  }
  const std::span<const std::string_view> ruled(keys, key_count);
  // Without a list of allowed attributes every key is accepted. A list that is present but has no
  // groups is different: it refuses each ruled key.
  if (rules.allowed_attrs) {
    std::size_t allowed_count = 0;
    // The limit applies to the sum over all groups: two groups of 20 names make 40, which is above
    // 32, so the tag goes to the full check and its set lookup.
    for (const auto& group : *rules.allowed_attrs) allowed_count += group.size();
    if (allowed_count > kQuickAllowedLimit) return false;
    for (std::string_view key : ruled) {
      bool allowed = false;
      for (const auto& group : *rules.allowed_attrs) {
        allowed = allowed || group_contains(group, key);
      }
      if (!allowed) return false;
    }
    // The names of one group exclude each other. With groups {a, b} and {c}, a tag with a and c
    // passes, one with a and b does not, and neither does one that repeats a, since each
    // occurrence adds one to the count.
    for (const auto& group : *rules.allowed_attrs) {
      std::size_t present = 0;
      for (std::string_view key : ruled) present += group_contains(group, key);
      if (present > 1) return false;
    }
  }
  // A spread may bring in any attribute at run time, so a missing required one cannot be
  // established here. The keys that are written out have already been checked against the allowed
  // groups, spread or not.
  if (spread) return true;
  const bool element = is_element_tag(name);
  // Each group needs at least one of its names on the tag. The plain comparison is exact; the two
  // extra cases let `z-element` satisfy "is" and "z-is" with the letter cases that the predicates
  // accept for that tag.
  for (const auto& group : rules.required_attrs) {
    bool satisfied = false;
    for (const std::string& required : group) {
      for (std::string_view n : ruled) {
        if (n == required || (element && required == "is" && is_is_attribute(name, n)) ||
            (element && required == "z-is" && is_z_is_attribute(name, n))) {
          satisfied = true;
        }
      }
    }
    if (!satisfied) return false;
  }
  return true;
}

// The static name of a fill (its `name` value), or nothing for a fill whose
// name comes at run time (`z-name`, `z-bind`).
std::optional<std::string_view> fill_name(const ast::HtmlStartTag& tag) {
  // Walks backwards so that the last of `name`, `z-name` and `z-bind` decides. `z-bind` followed
  // by name="a" gives "a"; name="a" followed by `z-bind` gives nothing, since the spread may
  // replace the name.
  for (auto it = tag.attrs.rbegin(); it != tag.attrs.rend(); ++it) {
    std::string_view key = it->key_text();
    if (same(key, "name")) {
      // A `name` without a value is a static fill with an empty name, not a dynamic one, so it
      // still goes through the allowed and duplicate checks.
      return it->inner_value() ? std::string_view(it->inner_value()->content) : std::string_view();
    }
    if (same(key, "z-name") || same(key, "z-bind")) return std::nullopt;
  }
  // A fill with none of the three attributes is reported like one named at run time, and
  // check_slots_and_fills counts it as dynamic.
  return std::nullopt;
}

// False for every element that is not text, so expressions, tags and foreign parts all count as
// content for the caller.
bool is_white_space_text(const ast::TemplateElement& e) {
  const auto* text = ast::payload<ast::Text>(e);
  return text != nullptr && is_whitespace_only(text->token.content);
}

// Called only once a body is known to hold fills. Stops at the first element that may not stand
// beside them and points the error at that element's own token.
ParseStatus check_fill_siblings(const ast::Template& body, const ParserContext& context) {
  for (const ast::TemplateElement& e : body.elements) {
    if (const auto* text = ast::payload<ast::Text>(e)) {
      if (is_whitespace_only(text->token.content)) continue;
      return fail(token_error(context, text->token,
                              "Text cannot appear next to '<z-fill>' tags. When a component body "
                              "contains '<z-fill>' tags, all other content must be inside the "
                              "fills (whitespace-only text is allowed for formatting)."));
    }
    if (const auto* expr = ast::payload<ast::Expr>(e)) {
      return fail(token_error(context, expr->token,
                              "Expression cannot appear next to '<z-fill>' tags. When a component "
                              "body contains '<z-fill>' tags, all other content must be inside the "
                              "fills."));
    }
    if (const auto* part = ast::payload<ast::ForeignSourcePart>(e)) {
      // Such a part may decide whether the fills around it are rendered, so it may stand beside
      // them; collect_fills marks the fills of the same body as foreign-controlled for that
      // reason.
      if (part->may_control_body) continue;
      return fail(token_error(context, part->token,
                              "Non-controlling foreign content cannot appear next to '<z-fill>' "
                              "tags. The provider must mark host control-flow claims and "
                              "implement fill collection."));
    }
    // Text, expressions and foreign parts have all left the loop by now, which is what makes the
    // dereference valid. A new kind of element would need its own case above this line.
    const ast::Node& node = *ast::node_of(e);
    const ast::HtmlStartTag& tag = start_tag_of(node);
    std::string_view name = tag.name_text();
    if (same(name, "z-fill")) continue;
    // Control flow is transparent here: its body must keep the same rule as the component body. A
    // `p` tag inside a `z-if` that stands next to a fill is therefore refused, and the error names
    // the `p`. A control-flow tag without a body has nothing to check.
    if (is_control_flow_tag(name)) {
      if (const auto* with_body = ast::get_if<ast::NodeWithBody>(&node)) {
        ZELVO_TRY_VOID(check_fill_siblings(with_body->body, context));
      }
      continue;
    }
    return fail(token_error(context, tag.token,
                            "Tag '<" + std::string(name) +
                                ">' cannot appear next to '<z-fill>' tags. When a component body "
                                "contains '<z-fill>' tags, all other content must be inside the "
                                "fills."));
  }
  return {};
}

// The data fields that a fill's `data` pattern reads must be fields of its slot.
ParseStatus check_fill_data_fields(const ast::HtmlStartTag& fill, std::string_view slot,
                                   const std::vector<std::string>& fields,
                                   std::string_view component, const ParserContext& context) {
  // Reads the attributes from the end, as fill_name does, so that the last one decides. If a
  // `z-bind` comes after `data`, the pattern may be replaced at run time and nothing is checked; a
  // `z-bind` before it makes no difference.
  for (auto it = fill.attrs.rbegin(); it != fill.attrs.rend(); ++it) {
    std::string_view key = it->key_text();
    if (same(key, "z-bind")) return {};
    if (!same(key, "data")) continue;
    // Without a pattern the fill names no single fields, so there is nothing to compare with the
    // slot's declaration.
    if (!it->fill_data_pattern()) return {};
    for (const ast::FillDataField& field : (*it->fill_data_pattern())->fields) {
      // Compares the field's source name, the one that the slot must expose, and stops at the
      // first that is not declared.
      if (contains(fields, field.source.content)) continue;
      std::string suffix = fields.empty() ? "This slot's declared data shape has no fields."
                                          : "Available fields: " + join(fields, ", ") + ".";
      return fail(token_error(context, field.source,
                              "Slot '" + std::string(slot) + "' on tag '<" + std::string(component) +
                                  ">' does not expose a slot-data field named '" +
                                  std::string(field.source.content) + "'. " + suffix));
    }
    return {};
  }
  return {};
}

}  // namespace

// Returns null when the tag has no rules at all. The result points into the built-in table or into
// the caller's map, so a rule from the map must not be used after the map is gone.
const ast::TagRules* lookup_tag_rules(std::string_view tag, const grammar::TagRulesMap* user_rules) {
  std::string_view canonical = tag;
  // Only these two names are brought to their lower-case spelling: "z-Element" finds the rules of
  // "z-element". Any other name is looked up among the built-in rules exactly as written.
  if (is_component_builtin_tag(tag)) {
    canonical = "z-component";
  } else if (is_element_tag(tag)) {
    canonical = "z-element";
  }
  // Built-in rules are found first, so an entry of the caller for the same tag has no effect.
  if (const ast::TagRules* rules = builtin_tag_rules(canonical)) return rules;
  if (user_rules == nullptr || user_rules->empty()) return nullptr;
  // The name is lowered before the lookup, so "z-MyComp" finds the entry "z-mycomp"; a key with
  // upper-case letters in the map would never be found.
  auto it = user_rules->find(ascii::lower(tag));
  return it == user_rules->end() ? nullptr : &it->second;
}

ParseStatus check_tag_rules(const ast::HtmlStartTag& tag, const ParserContext& context) {
  std::string_view name = tag.name_text();
  // Built-in rules are for "z-" names only; a plain tag has rules only from
  // the caller.
  if (!starts_with_z_prefix(name) && (context.user_rules == nullptr || context.user_rules->empty())) {
    return {};
  }
  const ast::TagRules* rules = lookup_tag_rules(name, context.user_rules.get());
  if (rules == nullptr) return {};
  // Going past this line does not mean that the tag is wrong: it may just have too many keys or
  // too long a list of allowed names. The checks below start afresh and may still end in success.
  if (tag_rules_hold(tag, *rules)) return {};
  std::vector<std::string_view> ruled = ruled_attribute_names(tag);
  bool spread = std::any_of(tag.attrs.begin(), tag.attrs.end(),
                            [](const ast::HtmlAttr& a) { return a.key_text() == "z-bind"; });

  // Unknown attributes are reported before clashes within a group, and all of them in one message.
  // The list keeps the order of the rules for the wording, while the set serves the lookups.
  if (rules->allowed_attrs) {
    std::vector<std::string_view> allowed;
    NameList allowed_set;
    for (const auto& group : *rules->allowed_attrs) {
      for (const std::string& n : group) {
        allowed.push_back(n);
        allowed_set.insert(n);
      }
    }
    std::vector<std::string_view> invalid;
    for (std::string_view n : ruled) {
      if (!allowed_set.contains(n)) invalid.push_back(n);
    }
    if (!invalid.empty()) {
      return fail(token_error(context, tag.token,
                              "Tag '<" + std::string(name) + ">' can only have the following attributes: '" +
                                  join(allowed, "', '") +
                                  "'. Found invalid attributes: " + join(invalid, ", ") + "."));
    }
    if (!ruled.empty()) {
      for (const auto& group : *rules->allowed_attrs) {
        std::vector<std::string_view> present;
        for (std::string_view n : ruled) {
          if (contains(group, n)) present.push_back(n);
        }
        if (present.size() > 1) {
          return fail(token_error(context, tag.token,
                                  "Tag '<" + std::string(name) + ">' must have only one of the attributes: " +
                                      join(group, ", ") + ", but found multiple: " +
                                      join(present, ", ") + "."));
        }
      }
    }
  }

  // Same order as in tag_rules_hold: a spread excuses missing attributes only, never forbidden or
  // clashing ones.
  if (spread) return {};
  const bool element = is_element_tag(name);
  for (const auto& group : rules->required_attrs) {
    bool satisfied = false;
    for (const std::string& required : group) {
      for (std::string_view n : ruled) {
        if (n == required || (element && required == "is" && is_is_attribute(name, n)) ||
            (element && required == "z-is" && is_z_is_attribute(name, n))) {
          satisfied = true;
        }
      }
    }
    // The first unsatisfied group ends the check. A group of one name is worded as a plain
    // requirement, a longer one as a choice.
    if (satisfied) continue;
    if (group.size() == 1) {
      return fail(token_error(context, tag.token,
                              "Tag '<" + std::string(name) + ">' must have a '" + group[0] + "' attribute."));
    }
    return fail(token_error(context, tag.token,
                            "Tag '<" + std::string(name) + ">' must have one of the following attributes: '" +
                                join(group, "', '") + "'."));
  }
  return {};
}

// Walks nested control-flow bodies with a stack of its own: they may nest as
// deeply as the parser allows, which would be too deep for native recursion on
// a thread with a small stack. The nodes of `body` are validated ones: their
// `contains_fills` is already known, so each body is walked once for its own
// node and again only where it holds fills.
void collect_fills(const ast::Template& body, bool in_loop, bool conditional,
                   bool foreign_controlled, std::vector<FillEntry>& out) {
  // One body being walked: the next element to visit, and the flags that apply to every fill found
  // directly in it.
  struct Frame {
    const ast::Template* body;
    std::size_t next;
    bool in_loop;
    bool conditional;
    bool foreign_controlled;
  };
  // Scans the whole body for a controlling foreign part before the walk starts, so that fills
  // written ahead of that part are marked as well as those after it. Once set, the flag is
  // inherited by every nested body, and the scan is then skipped.
  auto enter = [](const ast::Template& b, bool loop, bool cond, bool foreign) {
    if (!foreign) {
      for (const ast::TemplateElement& e : b.elements) {
        const auto* part = ast::payload<ast::ForeignSourcePart>(e);
        if (part != nullptr && part->may_control_body) foreign = true;
      }
    }
    return Frame{&b, 0, loop, cond, foreign};
  };
  // The body itself, and the bodies below it that hold fills (most hold none,
  // and then nothing is allocated).
  Frame top = enter(body, in_loop, conditional, foreign_controlled);
  std::vector<Frame> stack;
  for (;;) {
    // The outermost body lives outside the stack, so an empty stack means that `top` is current,
    // and the walk ends when `top` has no elements left.
    Frame& frame = stack.empty() ? top : stack.back();
    if (frame.next == frame.body->elements.size()) {
      if (stack.empty()) break;
      stack.pop_back();
      continue;
    }
    // Advances before a nested body is pushed, so the walk resumes behind the control-flow node
    // when that body is done. Fills therefore come out in document order.
    const ast::TemplateElement& e = frame.body->elements[frame.next++];
    const auto* node = ast::node_of(e);
    if (node == nullptr) continue;
    std::string_view name = start_tag_of(*node).name_text();
    if (same(name, "z-fill")) {
      // Foreign control makes a fill conditional too, since nothing here can tell whether it will
      // be rendered. The body of the fill is not entered, and neither is that of another
      // component, whose fills are its own.
      out.push_back({node, frame.in_loop, frame.conditional || frame.foreign_controlled,
                     frame.foreign_controlled});
    } else if (const auto* with_body = ast::get_if<ast::NodeWithBody>(node);
               with_body != nullptr && is_control_flow_tag(name) && with_body->contains_fills) {
      // A body validated without a fill in reach holds none for this walk
      // either (the same walk from there found none), so it is not walked again.
      Frame inner = enter(with_body->body, frame.in_loop || same(name, "z-for"), true,
                          frame.foreign_controlled);
      stack.push_back(inner);  // `frame` is not used after this
    }
  }
}

// Looks from the innermost open element outwards, skipping control flow, and lets the first other
// tag decide. A fill in a `z-if` inside `z-MyComp` is accepted; one in a `div` inside `z-MyComp`
// is refused because of the `div`.
ParseStatus check_fill_placement(const ast::HtmlStartTag& fill, std::span<const OpenElement> open,
                                 const ParserContext& context) {
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    std::string_view owner = it->start_tag().name_text();
    if (is_control_flow_tag(owner)) continue;
    if (is_reserved_structural_tag(owner) || !starts_with_z_prefix(owner)) {
      return fail(token_error(context, fill.token,
                              "Tag '<z-fill>' cannot be inside '<" + std::string(owner) +
                                  ">'. It must be inside a component tag (e.g., '<z-component>' "
                                  "or '<z-MyComp>')."));
    }
    return {};
  }
  return fail(token_error(context, fill.token,
                          "Tag '<z-fill>' must be inside a component tag (e.g., '<z-component>' "
                          "or '<z-MyComp>')."));
}

// Expects in `fills` what collect_fills gathered from this node's body. Plain tags and reserved
// structural tags own no slots and pass untouched.
ParseStatus check_slots_and_fills(const ast::Node& node, const std::vector<FillEntry>& fills,
                                  const ParserContext& context) {
  const ast::HtmlStartTag& tag = start_tag_of(node);
  std::string_view name = tag.name_text();
  if (!starts_with_z_prefix(name) || is_reserved_structural_tag(name)) return {};
  const ast::TagRules* rules = lookup_tag_rules(name, context.user_rules.get());
  static const ast::TagRules kNoRules;
  // A component without rules still goes through the checks for siblings and duplicates; the empty
  // rules only switch off those that depend on declared slots.
  if (rules == nullptr) rules = &kNoRules;
  const auto& allowed = rules->allowed_slots;
  const auto* with_body = ast::get_if<ast::NodeWithBody>(&node);

  NameList filled;
  std::size_t fill_count = 0;
  bool any_dynamic = false, any_foreign = false;
  if (fills.empty()) {
    // Without any fill, the body itself fills the slot "default", provided it holds more than
    // white space. A body of line breaks and indentation fills nothing.
    bool content = with_body != nullptr &&
                   std::any_of(with_body->body.elements.begin(), with_body->body.elements.end(),
                               [](const ast::TemplateElement& e) { return !is_white_space_text(e); });
    if (content) {
      filled.insert("default");
      fill_count = 1;
      if (allowed && !contains(*allowed, "default")) {
        return fail(token_error(context, tag.token,
                                "Tag '<" + std::string(name) +
                                    ">' does not allow a 'default' slot, but body content was "
                                    "provided."));
      }
    }
  } else {
    if (with_body != nullptr) ZELVO_TRY_VOID(check_fill_siblings(with_body->body, context));
    // The caller's allowed slots as a set, the statically filled allowed names,
    // and the names given by fills outside control flow.
    NameList allowed_names, static_allowed, unconditional;
    std::size_t static_allowed_count = 0;
    if (allowed) {
      for (const std::string& a : *allowed) allowed_names.insert(a);
    }
    std::size_t dynamic_outside = 0;
    // Sorts each fill into static or dynamic. Static ones are checked by name at once; dynamic
    // ones are only counted, since their names are unknown until run time.
    for (const FillEntry& fill : fills) {
      const ast::HtmlStartTag& fill_tag = start_tag_of(*fill.node);
      any_foreign = any_foreign || fill.foreign_controlled;
      std::optional<std::string_view> slot = fill_name(fill_tag);
      if (!slot) {
        any_dynamic = true;
        if (!fill.in_loop) ++fill_count;
        // Fills under control flow are left out because they may never be rendered together, so
        // they prove no conflict.
        if (!fill.conditional) ++dynamic_outside;
        continue;
      }
      std::string n(*slot);
      if (allowed) {
        if (!allowed_names.contains(n)) {
          return fail(token_error(context, fill_tag.token,
                                  "Tag '<" + std::string(name) + ">' does not allow a slot named '" + n + "'."));
        }
        // Counts distinct names, conditional ones included: the same slot filled in a `z-if` and
        // in its `z-else` takes up one allowed slot, not two.
        if (static_allowed.insert(n)) ++static_allowed_count;
      }
      if (auto fields = rules->slot_data_fields.find(n); fields != rules->slot_data_fields.end()) {
        ZELVO_TRY_VOID(check_fill_data_fields(fill_tag, n, fields->second, name, context));
      }
      // Only fills outside control flow are compared with each other. The order of the two
      // conditions matters: a conditional fill must not enter the set, so that alternative
      // branches may fill the same slot.
      if (!fill.conditional && !unconditional.insert(n)) {
        return fail(token_error(context, fill_tag.token,
                                "Duplicate <z-fill> with name='" + n +
                                    "' found. Each fill name can only appear once."));
      }
      filled.insert(n);
      ++fill_count;
    }
    if (allowed && dynamic_outside > 0) {
      // With three allowed slots of which two are filled by name, one is free: a single dynamic
      // fill may fit, but a second one must repeat a slot or use a name that is not allowed.
      std::size_t free =
          allowed->size() > static_allowed_count ? allowed->size() - static_allowed_count : 0;
      if (dynamic_outside > free) {
        return fail(token_error(
            context, tag.token,
            "Tag '<" + std::string(name) + ">' allows " + std::to_string(allowed->size()) + " slot(s), but " +
                std::to_string(static_allowed_count) + " are statically filled and there are " +
                std::to_string(dynamic_outside) +
                " additional dynamic fill(s) outside control flow. The dynamic fill(s) will either "
                "duplicate an existing slot or use a non-allowed name."));
      }
    }
  }

  const auto& required = rules->required_slots;
  // A dynamic fill may turn out to be the required one, and foreign code may supply or withhold
  // fills, so required slots can be judged only when neither is present.
  if (required.empty() || any_foreign || any_dynamic) return {};
  if (fill_count < required.size()) {
    return fail(token_error(context, tag.token,
                            "Tag '<" + std::string(name) + ">' requires " + std::to_string(required.size()) +
                                " slot(s), but only " + std::to_string(fill_count) +
                                " <z-fill> tag(s) were provided."));
  }
  // The count alone is not enough, as it includes repeated names. With a and b required, and a
  // filled in both branches of a condition, the count is two and passes, but b is still missing
  // and is reported here. A conditional fill is enough to satisfy its slot.
  for (const std::string& r : required) {
    if (!filled.contains(r)) {
      return fail(token_error(context, tag.token,
                              "Tag '<" + std::string(name) + ">' must have a slot named '" + r + "'."));
    }
  }
  return {};
}

}  // namespace zelvo::parser::detail
