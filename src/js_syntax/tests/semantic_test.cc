// The semantic model's interface: symbols of bindings, resolution of uses and
// write flags where our model departs from eslint-scope's, which the
// differential test compares for everything else.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "js_syntax/semantic.h"

namespace zelvo::js {
namespace {

// Keeps the tree beside the model because the model's declarations, reference identifiers and
// scope nodes are pointers into it.
struct Analysed {
  ParsedModule parsed;
  SemanticModel model;
};

Analysed analysed(std::string_view text) {
  auto p = parse_module(text);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().message);
  auto m = analyze(*p->program);
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message);
  return {std::move(*p), std::move(*m)};
}

// The flags of every reference to the symbols named `name`, in source order.
std::vector<int> flags_of(const SemanticModel& m, std::string_view name) {
  // Symbols that share a name are taken in symbol order and their flags joined, so source order
  // holds within one symbol and shadowed names are not told apart.
  std::vector<int> out;
  for (std::uint32_t s = 0; s < m.symbols().size(); ++s) {
    if (m.symbols()[s].name != name) continue;
    for (std::uint32_t r : m.references_of(s)) out.push_back(m.references()[r].flags);
  }
  return out;
}

// A default for a whole pattern, the `= {}` after `{ props }`, adds no write to the names inside
// it. A default that belongs to one name does: `a = 1` and `b = 2` each give a write before the
// read.
TEST(JsSemantic, DefaultOfAWholeParameterPatternWritesNothing) {
  auto a = analysed("$component(({ props } = {}) => props.title)");
  EXPECT_EQ(flags_of(a.model, "props"), std::vector<int>{kRead});
  auto b = analysed("(a = 1, { b = 2 } = {}, [c] = []) => a + b + c");
  EXPECT_EQ(flags_of(b.model, "a"), (std::vector<int>{kWrite, kRead}));
  // One write, from `b = 2`; the outer `= {}` does not add a second.
  EXPECT_EQ(flags_of(b.model, "b"), (std::vector<int>{kWrite, kRead}));
  EXPECT_EQ(flags_of(b.model, "c"), std::vector<int>{kRead});
}

TEST(JsSemantic, WritesOfEveryKind) {
  auto a = analysed(
      "let p; p = 1; p += 1; p ||= 2; p++; --p; [p] = [1]; ({ x: p } = o); for (p of q) {}"
      " for (p in q) {} (p) = 3; p.count = 1; delete p.x; p;");
  // `let p` has no initialiser and gives no reference. The plain `=` writes, the four compound and
  // update forms read and write, then the two patterns, the two loop heads and `(p) = 3` write.
  // `p.count = 1` and `delete p.x` change a property, so they only read p, as the last statement
  // does.
  EXPECT_EQ(flags_of(a.model, "p"),
            (std::vector<int>{kWrite, kRead | kWrite, kRead | kWrite, kRead | kWrite, kRead | kWrite, kWrite,
                              kWrite, kWrite, kWrite, kWrite, kRead, kRead, kRead}));
}

TEST(JsSemantic, BindingsResolveAndShadow) {
  auto a = analysed(
      "const f = ({ props: p }) => { p.title; function g(p) { p } { let p = 1; p } };"
      " p; import { $component } from 'x'; $component");
  const SemanticModel& m = a.model;
  // The `p` after the arrow function's end is outside the scope of each binding of that name.
  ASSERT_EQ(m.unresolved().size(), 1u);
  EXPECT_EQ(m.unresolved()[0].name, "p");
  std::vector<std::uint32_t> p_symbols;
  for (std::uint32_t s = 0; s < m.symbols().size(); ++s)
    if (m.symbols()[s].name == "p") p_symbols.push_back(s);
  // In order: the arrow's parameter, the parameter of g, and the block's `let`.
  ASSERT_EQ(p_symbols.size(), 3u);
  // The block's `let p = 1` writes its p once and reads it once.
  EXPECT_EQ(m.references_of(p_symbols[0]).size(), 1u);
  EXPECT_EQ(m.references_of(p_symbols[1]).size(), 1u);
  EXPECT_EQ(m.references_of(p_symbols[2]).size(), 2u);
  const Identifier* decl = m.symbols()[p_symbols[0]].declaration;
  EXPECT_EQ(decl->range.start, 20u);
  // Lookups are checked in both directions: from the declaring identifier to its symbol here, and
  // from a using identifier to the same symbol below.
  EXPECT_EQ(m.symbol_of(*decl), p_symbols[0]);
  const Reference& use = m.references()[m.references_of(p_symbols[0])[0]];
  EXPECT_EQ(m.resolve(*use.identifier), p_symbols[0]);
  EXPECT_EQ(use.identifier->range.start, 30u);
  // The import specifier binds the name without counting as a reference, so only the use is
  // listed.
  EXPECT_EQ(flags_of(m, "$component"), std::vector<int>{kRead});
}

TEST(JsSemantic, ImplicitArgumentsAndWrappedBrowserText) {
  // An arrow function has no `arguments` of its own, so both uses belong to the one implicit
  // symbol of the enclosing function and neither is unresolved.
  auto a = analysed(
      "async function __zelvo_browser_expression__() {\nlet x = 1; x + y; arguments; () => arguments\n}");
  const SemanticModel& m = a.model;
  ASSERT_EQ(m.unresolved().size(), 1u);
  EXPECT_EQ(m.unresolved()[0].name, "y");
  std::uint32_t args = kNoId;
  for (std::uint32_t s = 0; s < m.symbols().size(); ++s)
    if (m.symbols()[s].kind == SymbolKind::ImplicitArguments) args = s;
  ASSERT_NE(args, kNoId);
  EXPECT_EQ(m.references_of(args).size(), 2u);
}

TEST(JsSemantic, ScopeErrors) {
  // These follow the grammar and fail only on their bindings. `{ var b; } let b;` clashes because
  // `var` rises out of the block, and two functions of one name clash at the top of a module
  // though not inside a function body.
  const char* rejected[] = {
      "let a = 1; let a = 2;", "var a; let a;", "{ var b; } let b;", "function f(a) { let a }",
      "function f(a, a) {}", "try {} catch (e) { let e }", "try {} catch ([e]) { var e }",
      "for (let i;;) { var i }", "switch (0) { case 0: let z; default: let z }", "export { nope }",
      "import a from 'x'; let a;", "class C {} class C {}", "function f() {} function f() {}",
  };
  for (const char* text : rejected) {
    auto p = parse_module(text);
    // A parse failure would make the next check meaningless, so it ends the test.
    ASSERT_TRUE(p.ok()) << text;
    EXPECT_FALSE(analyze(*p->program).ok()) << text;
  }
  // Near relatives of the refused texts: `var e` may repeat a plain catch parameter but not one
  // from a pattern, and a function expression's own name lies in a scope outside its body, so `let
  // f` only shadows it.
  const char* accepted[] = {
      "function f() { function g() {} function g() {} var g }", "try {} catch (e) { var e }",
      "function f(a) { var a }", "(function f() { let f })", "{ let a } { let a }", "var v; var v;",
  };
  for (const char* text : accepted) {
    auto p = parse_module(text);
    ASSERT_TRUE(p.ok()) << text;
    EXPECT_TRUE(analyze(*p->program).ok()) << text;
  }
}

// Everything a model says, as text, for comparing two models.
std::string describe(const SemanticModel& m) {
  // Nodes are written as source offsets, never as addresses: the two models compared come from
  // separate trees, whose pointers differ even when the models agree.
  std::string out;
  const auto add = [&](auto... parts) { ((out += std::to_string(parts), out += ' '), ...); };
  for (const Scope& s : m.scopes()) add(int(s.kind), s.parent, s.node->range.start);
  out += '\n';
  for (std::uint32_t i = 0; i < m.symbols().size(); ++i) {
    const Symbol& s = m.symbols()[i];
    out.append(s.name).append(" ");
    // Implicit `arguments` has no declaring identifier, so a null declaration is written as 0.
    add(int(s.kind), s.scope, s.declaration ? s.declaration->range.start : 0u, s.declarations);
    for (std::uint32_t r : m.references_of(i)) add(r);
    out += '\n';
  }
  for (const Reference& r : m.references()) add(r.identifier->range.start, r.symbol, r.scope, int(r.flags));
  out += '\n';
  for (const UnresolvedName& u : m.unresolved()) {
    out.append(u.name).append(":");
    for (std::uint32_t r : u.references) add(r);
  }
  return out;
}

// A scratch kept across analyses gives the model of a fresh analysis: after
// larger and smaller texts, after failures, and past its bound.
TEST(SemanticScratch, ReusedMemoryGivesTheSameModels) {
  std::string large;
  // Some 350 KB of text. The names d0 to d6 and g are bound nowhere, so eight unresolved names
  // collect 6000 references between them.
  for (int i = 0; i < 3000; ++i) {
    large += "function f" + std::to_string(i) + "(a, { b, c = d" + std::to_string(i % 7) +
             " }) { let x = a + b; for (const y of c) x += y * g; return () => x + arguments.length }\n";
  }
  // Sizes rise and fall on purpose, with refusals between them, so that leftovers of a larger or
  // failed analysis would show up in the next model.
  const std::string texts[] = {
      "a + b; let c = a; c = d; b",
      large,
      "let a = 1; let a = 2;",  // refused
      "function f() { return x + f + arguments[0] } class C { #p = q; static { var v = w } }",
      "export { nope }",  // refused after the walk
      "try { t } catch ({ e = u }) { e } switch (s) { case 1: let k = k2; }",
      large.substr(0, large.find('\n', 20000) + 1),
      "",
      "import x from 'y'; label: for (var i in o) { if (i) continue label; x(i, z) }",
  };
  SemanticScratch scratch(std::size_t{1} << 20);
  // The second round starts from a scratch that has already been through every text.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 60));
      // Each analysis gets its own tree, so neither can be affected by what the other does to its
      // nodes.
      auto fresh_tree = parse_module(text);
      auto kept_tree = parse_module(text);
      ASSERT_TRUE(fresh_tree.ok() && kept_tree.ok());
      auto fresh = analyze(*fresh_tree->program);
      auto kept = analyze(*kept_tree->program, &scratch);
      ASSERT_EQ(fresh.ok(), kept.ok());
      if (fresh.ok()) {
        EXPECT_EQ(describe(*fresh), describe(*kept));
        // Gives the model's memory back for the next text, so it has to come after describe has
        // read the model.
        scratch.recycle(std::move(*kept));
      } else {
        EXPECT_EQ(fresh.error().message, kept.error().message);
      }
      // Holds after refused texts too, not just after a recycle.
      EXPECT_LE(scratch.bytes(), std::size_t{1} << 20);
    }
  }
}

}  // namespace
}  // namespace zelvo::js
