// The semantic model of a parsed module: scopes, a symbol per declared name,
// a reference per use of a name, each resolved to its symbol or left
// unresolved, with read and write flags; and the early errors that need
// scopes (redeclarations, duplicate parameters, exports of undeclared names).
//
// Scopes: the module, one per function (its parameters and body together),
// one for the name of a function expression, block, switch, catch (its
// parameter), for (with let/const in its head), class (its name and body),
// class field initialiser and static block. Declarations are hoisted: `var`
// and, in function bodies, function declarations to the nearest function,
// module or static block scope; let, const, class and (in blocks and at the
// module level) function declarations stay in their block. Every non-arrow
// function has an implicit `arguments`, made when first referenced.
//
// References and their flags:
// - a name used as a value reads;
// - `a = v`, destructuring assignment targets and for-in/of targets write;
//   `a += v`, `a ||= v` and `a++` read and write;
// - a declaration with an initialiser (`let a = v`, `let {a} = v`) writes each
//   name that it binds, and so does each default around the name (`let {a = 1} = v`
//   writes `a` twice, as does `[a = 1] = v`);
// - a parameter's default writes the parameter when the default belongs to
//   the name itself (`(a = 1) =>`); a default of a whole parameter pattern, as
//   in `({ props } = {}) =>`, writes none of the names inside it;
// - `export { a }` reads `a`; import and export names, labels, property keys
//   and member names are not references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "js_syntax/ast.h"
#include "js_syntax/parser.h"

namespace zelvo::js {

enum class ScopeKind : std::uint8_t {
  Module, Function, FunctionName, Block, Switch, Catch, For, Class, ClassField, StaticBlock,
};

struct Scope {
  ScopeKind kind;
  std::uint32_t parent;  // kNoId for the module
  Node* node;            // the node that opens it
};

enum class SymbolKind : std::uint8_t {
  Var, Let, Const, Function, Class, Parameter, Import, CatchParameter, FunctionName, ClassName,
  ImplicitArguments,
};

struct Symbol {
  std::string_view name;
  SymbolKind kind;
  std::uint32_t scope;
  Identifier* declaration;  // the first declaring identifier; null for `arguments`
  std::uint32_t declarations = 1;  // `var a; var a;` declares one symbol twice
};

enum ReferenceFlags : std::uint8_t { kRead = 1, kWrite = 2 };

struct Reference {
  Identifier* identifier;
  std::uint32_t symbol;  // kNoId when unresolved
  std::uint32_t scope;   // where the reference is made
  std::uint8_t flags;
  bool is_read() const { return flags & kRead; }
  bool is_write() const { return flags & kWrite; }
};

// References that resolve to no symbol, grouped by name (in order of first use).
struct UnresolvedName {
  std::string_view name;
  std::span<const std::uint32_t> references;  // in source order, held by the model
};

class SemanticScratch;

class SemanticModel {
 public:
  SemanticModel() = default;
  // Moved, never copied: the unresolved names view the model's own storage.
  SemanticModel(SemanticModel&&) noexcept = default;
  SemanticModel& operator=(SemanticModel&&) noexcept = default;
  SemanticModel(const SemanticModel&) = delete;
  SemanticModel& operator=(const SemanticModel&) = delete;

  const std::vector<Scope>& scopes() const { return scopes_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  const std::vector<Reference>& references() const { return references_; }
  const std::vector<UnresolvedName>& unresolved() const { return unresolved_; }

  // The references resolved to `symbol`, in source order.
  std::span<const std::uint32_t> references_of(std::uint32_t symbol) const {
    return {symbol_refs_.data() + symbol_ref_start_[symbol],
            symbol_ref_start_[symbol + 1] - symbol_ref_start_[symbol]};
  }
  // The symbol that a binding identifier declares (kNoId when it declares none).
  std::uint32_t symbol_of(const Identifier& binding) const { return binding.symbol; }
  // The symbol that a reference identifier resolves to (kNoId when unresolved or not a reference).
  std::uint32_t resolve(const Identifier& use) const {
    return use.reference == kNoId ? kNoId : references_[use.reference].symbol;
  }

 private:
  friend class Analyzer;
  friend class SemanticScratch;
  friend Result<SemanticModel, ParseError> analyze(Program& program, SemanticScratch* scratch);
  // Empties every list, keeping its memory.
  void clear();
  // The memory its lists hold.
  std::size_t bytes() const;

  std::vector<Scope> scopes_;
  std::vector<Symbol> symbols_;
  std::vector<Reference> references_;
  std::vector<UnresolvedName> unresolved_;
  std::vector<std::uint32_t> unresolved_refs_;  // the groups of unresolved_, one after another
  std::vector<std::uint32_t> symbol_refs_;
  std::vector<std::uint32_t> symbol_ref_start_;
};

// Memory that one analysis after the next reuses: the analyser's working
// tables and the lists of a model given back with `recycle`, emptied but not
// freed. A caller that analyses text after text keeps one, so that the
// memory of a large text is not handed back to the system and faulted in
// again by the next. Holds at most `max_bytes` between analyses (what is over
// is freed); not thread-safe: one analysis at a time.
class SemanticScratch {
 public:
  explicit SemanticScratch(std::size_t max_bytes);
  ~SemanticScratch();
  SemanticScratch(const SemanticScratch&) = delete;
  SemanticScratch& operator=(const SemanticScratch&) = delete;

  // Takes back the lists of a model that is no longer needed.
  void recycle(SemanticModel&& model);
  // The memory held now.
  std::size_t bytes() const;

  struct Tables;

 private:
  friend Result<SemanticModel, ParseError> analyze(Program& program, SemanticScratch* scratch);
  void trim();

  SemanticModel spare_;
  std::unique_ptr<Tables> tables_;
  std::size_t max_bytes_;
};

// Builds the model over a parsed module (writing symbol and reference numbers
// into its identifiers), with the memory of `scratch` when given. A semantic
// error, or a tree deeper than the walks allow, is returned as an error.
Result<SemanticModel, ParseError> analyze(Program& program, SemanticScratch* scratch = nullptr);

}  // namespace zelvo::js
