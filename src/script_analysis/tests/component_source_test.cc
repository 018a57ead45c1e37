// Source facts of component scripts: free names inside initializers, the
// references of destructured bindings, and the sorted, deduplicated scope
// writes.
#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "common/testing/small_stack.h"
#include "script_analysis/analysis.h"

namespace zelvo::script {
namespace {

ComponentSourceFacts facts(std::string_view text) {
  auto r = analyze_component_source(text);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(*r) : ComponentSourceFacts{};
}

TEST(ComponentSource, NotAnalysed) {
  for (const char* text : {"let a = 1; let a = 2;", "with (o) {}", "let a: number = 1", "<div />",
                           "$component(() => {", "$component(({ props }) => props!.title)"}) {
    SCOPED_TRACE(text);
    ComponentSourceFacts f = facts(text);
    EXPECT_FALSE(f.analysed);
    EXPECT_TRUE(f.free_identifiers.empty() && f.bindings.empty() && f.scope_writes.empty());
  }
  for (const char* text : {"", "// only a comment", "await x;", "import x from 'y';", "export const a = 1"}) {
    SCOPED_TRACE(text);
    ComponentSourceFacts f = facts(text);
    EXPECT_TRUE(f.analysed);
    EXPECT_TRUE(f.free_identifiers.empty() && f.bindings.empty() && f.scope_writes.empty());
  }
}

TEST(ComponentSource, FreeNamesInsideInitializersOnly) {
  const std::pair<const char*, std::vector<IdentifierUse>> cases[] = {
      {"console.log(total); $component(() => { console.log(total) })",
       {{"console", {39, 46}}, {"total", {51, 56}}}},
      {"const total = 1; $component(() => total)", {}},
      {"function f() { let total } $component(() => total)", {{"total", {44, 49}}}},
      // Nested initializers report a use once.
      {"$component(() => $component(() => x))", {{"$component", {17, 27}}, {"x", {34, 35}}}},
      {"$component(function () { return arguments[0] + y })", {{"y", {47, 48}}}},
      {"\xc3\xa9 = 1; $component(() => a)", {{"a", {25, 26}}}},
  };
  for (const auto& [text, uses] : cases) {
    SCOPED_TRACE(text);
    ComponentSourceFacts f = facts(text);
    EXPECT_TRUE(f.analysed);
    EXPECT_EQ(f.free_identifiers, uses);
  }
}

TEST(ComponentSource, BindingFacts) {
  ComponentSourceFacts f = facts("$component(({ props, state: s }) => { s.x; s.y = props })");
  ASSERT_TRUE(f.analysed);
  EXPECT_EQ(f.bindings, (std::vector<BindingFact>{{"props", "props", {14, 19}, {{49, 54}}},
                                                   {"state", "s", {28, 29}, {{38, 39}, {43, 44}}}}));
  // References in nested functions count; the declaration and its default do not.
  f = facts("$component(({ a = 1 }) => { a; () => a = 2 })");
  EXPECT_EQ(f.bindings, (std::vector<BindingFact>{{"a", "a", {14, 15}, {{28, 29}, {37, 38}}}}));
  // Sorted by the binding's place: the enclosing call's `init` is examined
  // before the call nested in an earlier property.
  f = facts("$component({ x: $component(({ a }) => a), init: ({ b }) => 1 })");
  ASSERT_EQ(f.bindings.size(), 2u);
  EXPECT_EQ(f.bindings[0], (BindingFact{"a", "a", {30, 31}, {{38, 39}}}));
  EXPECT_EQ(f.bindings[1].local_name, "b");
}

TEST(ComponentSource, ScopeWritesSortedAndDeduplicated) {
  // Both `init` methods are examined; the writes come back by position.
  ComponentSourceFacts f = facts(
      "$component({ init({ scope }) { scope.b = 1; scope.a = 2 }, init({ scope }) { scope.a = 3 } })");
  ASSERT_TRUE(f.analysed);
  std::vector<ScopeWrite> expected = {{"b", {37, 38}, {41, 42}}, {"a", {50, 51}, {54, 55}},
                                      {"a", {83, 84}, {87, 88}}};
  EXPECT_EQ(f.scope_writes, expected);
  // The inner object's `init`.
  f = facts("$component({ init: { init: ({ scope }) => { scope.x = 1 } } })");
  EXPECT_EQ(f.scope_writes, (std::vector<ScopeWrite>{{"x", {50, 51}, {54, 55}}}));
}

}  // namespace
}  // namespace zelvo::script

namespace zelvo::script {
namespace {

// The deepest shapes that parse: analysed where the thread's stack has room
// for them, and refused (not analysed, never a crash) where it has not, since
// the module starts no threads of its own.
TEST(ComponentSource, DeepScriptsOnLargeAndSmallStacks) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(s);
    return out;
  };
  const std::string brackets = "$component(({ scope }) => " + repeat("[", 490) + "scope.a = 1" + repeat("]", 490) + ")";
  const std::string blocks = "$component(({ scope }) => {" + repeat("{", 490) + "scope.b = 2" + repeat("}", 490) + "})";
  const std::string chain = "$component(({ props }) => props" + repeat(".b", 3000) + ")";
  for (std::size_t stack : {std::size_t{32} << 20, std::size_t{192} << 10}) {
    std::optional<ComponentSourceFacts> a, b;
    std::optional<ComponentMembers> members;
    ASSERT_TRUE(test_support::run_on_small_stack(stack, [&] {
      a = *analyze_component_source(brackets);
      b = *analyze_component_source(blocks);
      members = *analyze_component_members(chain);
    }));
    const bool large = stack > (std::size_t{1} << 20);
    if (large || a->analysed) {
      EXPECT_EQ(a->scope_writes, (std::vector<ScopeWrite>{{"a", {522, 523}, {526, 527}}}));
    } else {
      EXPECT_TRUE(a->scope_writes.empty());
    }
    if (large || b->analysed) {
      ASSERT_EQ(b->scope_writes.size(), 1u);
      EXPECT_EQ(b->scope_writes[0].name, "b");
    }
    if (large || members->analysed) {
      EXPECT_EQ(members->members.size(), 1u);
    }
  }
}

// Memory kept from call to call gives the answers of memory of the call's
// own, whatever came before: larger and smaller scripts, refused ones, a
// script larger than the memory keeps; and it holds no more than its bound.
TEST(ComponentSource, KeptMemoryGivesTheSameAnswers) {
  const std::string initializer =
      "$component(({ props, state, scope: s, data = {} }) => {\n"
      "  s.count = props.start ?? 0; Object.assign(s, { open: false, label: props.label });\n"
      "  s.toggle = () => { s.open = !s.open; state.touched = true; missing(data.x) };\n"
      "});\n";
  const auto script = [&](std::size_t count) {
    std::string out = "import { fmt } from './fmt.js';\n";
    for (std::size_t i = 0; i < count; ++i) out += initializer;
    return out;
  };
  const std::string texts[] = {
      script(1), script(600), "let a = 1; let a = 2;", script(5), script(6000) /* about 1.3 MB */,
      "$component(({ scope }) => { scope.a = 1; scope = {}; scope.b = 2 })", "", script(600) + "with (o) {}",
      "$component(({ props }) => props[\"title\"])", script(40),
  };
  AnalysisMemory memory;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 60) + "... " + std::to_string(text.size()) + " B");
      const ComponentSourceFacts fresh = facts(text);
      auto kept = analyze_component_source(text, &memory);
      ASSERT_TRUE(kept.ok());
      EXPECT_EQ(kept->analysed, fresh.analysed);
      EXPECT_EQ(kept->free_identifiers, fresh.free_identifiers);
      EXPECT_EQ(kept->bindings, fresh.bindings);
      EXPECT_EQ(kept->scope_writes, fresh.scope_writes);
      auto fresh_members = analyze_component_members(text);
      auto kept_members = analyze_component_members(text, &memory);
      ASSERT_TRUE(fresh_members.ok() && kept_members.ok());
      EXPECT_EQ(kept_members->analysed, fresh_members->analysed);
      EXPECT_EQ(kept_members->members, fresh_members->members);
      EXPECT_LE(memory.bytes(), AnalysisMemory::kKeptTreeBytes + AnalysisMemory::kKeptTableBytes);
    }
  }
  EXPECT_GT(memory.bytes(), 0u);
}

}  // namespace
}  // namespace zelvo::script
