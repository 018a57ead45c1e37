// Analyses of the JavaScript that templates carry for the browser: the free
// names of one Alpine expression or statement sequence, and the facts about
// the runtime `$component` initializers of a component script (where they use
// undeclared names, what they destructure from their context argument, their
// direct writes to `scope`, and the members they read from proven context
// variables).
//
// Every answer is all-or-nothing: text that does not parse, or that the
// semantic model rejects (a redeclared `let`, a `with` statement), yields
// `analysed == false` and empty lists. Offsets are UTF-8 byte offsets into
// the caller's text; ranges are half-open.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/position.h"
#include "common/result.h"

namespace zelvo::script {

// One use of a name that resolves to no declaration.
struct IdentifierUse {
  std::string name;
  ByteRange range;
  friend bool operator==(const IdentifierUse&, const IdentifierUse&) = default;
  friend std::ostream& operator<<(std::ostream& os, const IdentifierUse& u) {
    return os << u.name << " " << u.range.start << "-" << u.range.end;
  }
};

// ---- Browser expressions --------------------------------------------------------

enum class BrowserMode : std::uint8_t { Expression, Statement };

// "expression" or "statement", compared exactly.
std::optional<BrowserMode> browser_mode_named(std::string_view mode);

struct BrowserSourceAnalysis {
  bool analysed = false;
  std::vector<IdentifierUse> identifiers;  // by start, end, then name
};

// The text is analysed as the body of an async function: as one parenthesised
// expression returned from it, or as its statements. Text that would close
// the function and go on outside it is not analysed.
BrowserSourceAnalysis analyze_browser_source(std::string_view input, BrowserMode mode);
// The same with the mode by name; an unknown one is a value error.
Result<BrowserSourceAnalysis> analyze_browser_source(std::string_view input, std::string_view mode);

// ---- Component scripts ----------------------------------------------------------

// A write `scope.name = value` (or `Object.assign(scope, { name: value })`) made
// directly and synchronously in an initializer's own body.
struct ScopeWrite {
  std::string name;
  ByteRange name_range;  // the property name, or the string or template key with its quotes
  ByteRange value;
  friend bool operator==(const ScopeWrite&, const ScopeWrite&) = default;
};

// A property that an initializer destructures from its first parameter
// (`{ props, state: s }`) with every reference to the variable it binds.
struct BindingFact {
  std::string key;
  std::string local_name;
  ByteRange binding;
  std::vector<ByteRange> references;  // reads and writes, nested functions too
  friend bool operator==(const BindingFact&, const BindingFact&) = default;
};

struct ComponentSourceFacts {
  bool analysed = false;
  std::vector<IdentifierUse> free_identifiers;  // inside initializers only
  std::vector<BindingFact> bindings;            // by binding range, then local name
  std::vector<ScopeWrite> scope_writes;         // by name range, then name
};

// Fails only on a broken invariant of the semantic model.
Result<ComponentSourceFacts> analyze_component_source(std::string_view input);

// A member read by a fixed name from a variable that provably always holds a
// context object (`props`, `state`, `scope` or `data`, destructured plainly and
// never written).
struct ComponentMember {
  std::string context_name;
  std::string member_name;
  ByteRange object;  // the variable's identifier at the access
  ByteRange member;  // the property name, or the text between a string key's quotes
  friend bool operator==(const ComponentMember&, const ComponentMember&) = default;
};

struct ComponentMembers {
  bool analysed = false;
  std::vector<ComponentMember> members;  // by object start, member range
};

Result<ComponentMembers> analyze_component_members(std::string_view input);

}  // namespace zelvo::script
