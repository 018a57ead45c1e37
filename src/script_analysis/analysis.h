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

#include <cstddef>
#include <cstdint>
#include <memory>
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

// ---- Memory kept between calls -------------------------------------------------

// The memory that the component analyses keep from one call to the next: the
// blocks of the syntax tree and the semantic model's tables, emptied but not
// freed, so that a caller analysing script after script does not hand the
// memory of each back to the system and fault it in again for the next. It
// keeps at most kKeptTreeBytes of tree blocks, kKeptTableBytes of semantic
// tables and kKeptListBytes of the component walk's lists (a 100 KB script
// uses about 2 MiB, 0.7 MiB and 180 KiB); a larger call's excess is freed when
// it ends. Not thread-safe: one call at a time uses it.
class AnalysisMemory {
 public:
  static constexpr std::size_t kKeptTreeBytes = std::size_t{4} << 20;
  static constexpr std::size_t kKeptTableBytes = std::size_t{4} << 20;
  static constexpr std::size_t kKeptListBytes = std::size_t{1} << 20;

  AnalysisMemory();
  ~AnalysisMemory();
  AnalysisMemory(const AnalysisMemory&) = delete;
  AnalysisMemory& operator=(const AnalysisMemory&) = delete;

  // The memory held now, between calls.
  std::size_t bytes() const;

  struct Parts;
  Parts& parts() { return *parts_; }

 private:
  std::unique_ptr<Parts> parts_;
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

// Fails only on a broken invariant of the semantic model. With `memory`, the
// analysis reuses what earlier calls kept there.
Result<ComponentSourceFacts> analyze_component_source(std::string_view input, AnalysisMemory* memory = nullptr);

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

Result<ComponentMembers> analyze_component_members(std::string_view input, AnalysisMemory* memory = nullptr);

}  // namespace zelvo::script
