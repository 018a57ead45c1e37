// The component script walk: which calls hold initializers, what their first
// parameter binds, and which writes to `scope` are direct and synchronous.
// Results are shown through the source text that their ranges cover, so a
// wrong range shows as wrong text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_analysis/component_walk.h"
#include "script_analysis/syntax.h"

namespace zelvo::script {
namespace {

// Holds copies of the text, not views, so a result outlives the module and the walk that `walk`
// drops on return, and a mismatch prints readable source.
struct Shown {
  std::vector<std::string> initializers;  // the function's text
  std::vector<std::string> bindings;      // "key:local", "key:local=" with a default
  std::vector<std::string> writes;        // "<name as written> <name> = <value text>"
};

// The range is half-open: in `$component(() => 1)` the range {11, 18} gives `() => 1`. `substr`
// clips an end past the text but throws on a start past it.
std::string_view slice(std::string_view text, ByteRange r) { return text.substr(r.start, r.end - r.start); }

// Analyses `text`, walks it and renders each range as source. Facts that a list of strings cannot
// show, such as the symbol behind a binding, are checked here, so each table row tests them too.
Shown walk(std::string_view text, bool require_single_init) {
  auto module = analyse_module(text);
  // The EXPECT form is needed because gtest's ASSERT macros return nothing and this function
  // returns a value. This failure also matters for rows that expect no facts: the empty result
  // returned below would match them.
  EXPECT_TRUE(module.has_value()) << text;
  if (!module) return {};
  auto w = walk_component_script(*module->parsed.program, module->model, require_single_init);
  EXPECT_TRUE(w.ok());
  Shown out;
  for (ByteRange r : w->initializers) out.initializers.emplace_back(slice(text, r));
  for (const ContextBinding& b : w->bindings) {
    // The range must cover the local name, not the key: for `state: s` it gives `s`. The symbol is
    // an index into the model's table and has to lead to the same variable.
    EXPECT_EQ(slice(text, b.binding), b.local_name);
    EXPECT_EQ(module->model.symbols()[b.symbol].name, b.local_name);
    out.bindings.push_back(b.key + ":" + b.local_name + (b.plain ? "" : "="));
  }
  for (const ScopeWrite& s : w->scope_writes) {
    // The name appears twice because its range keeps the quotes and the name does not: `scope['x']
    // = (1)` is shown as `'x' x = (1)`, with the parentheses of the value kept.
    out.writes.push_back(std::string(slice(text, s.name_range)) + " " + s.name + " = " +
                         std::string(slice(text, s.value)));
  }
  return out;
}

using Strings = std::vector<std::string>;

// One row serves two tests. `Bindings` leaves `initializers` empty and does not compare it,
// although its scripts do contain initializers.
struct Case {
  const char* text;
  Strings initializers;
  Strings bindings;
  Strings writes;
};

// A call counts when `$component` is bound nowhere in the script; an import, a `let` or a
// parameter of that name rules it out. Its first argument must be a function written in place or
// an object that leads to one through `init`; a name such as `setup` is not followed.
TEST(ComponentWalk, Initializers) {
  const Case cases[] = {
      {"function setup() {} $component(setup); $component(makeInit())", {}, {}, {}},
      {"import { $component } from 'x'; $component(() => 1)", {}, {}, {}},
      {"let $component = f; $component(() => 1)", {}, {}, {}},
      {"function f($component) { $component(() => 1) }", {}, {}, {}},
      {"$component(); $component(...args)", {}, {}, {}},
      {"$component((() => {}), () => 2)", {"() => {}"}, {}, {}},
      {"(($component))(function () {})", {"function () {}"}, {}, {}},
      {"$component?.(() => 1)", {"() => 1"}, {}, {}},
      {"$component({ init({ scope }) { scope.x = 1 } })", {"({ scope }) { scope.x = 1 }"}, {"scope:scope"},
       {"x x = 1"}},
      {"$component({ init: { init: () => {} } })", {"() => {}"}, {}, {}},
      {"$component({ init: setup, other: () => 1 })", {}, {}, {}},
      // Nested calls are found after the enclosing one.
      {"$component(() => $component(() => 2))", {"() => $component(() => 2)", "() => 2"}, {}, {}},
      {"f(() => { $component(async () => {}) })", {"async () => {}"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No object in these rows has a second `init`, a spread or an unknown key, so the setting must
    // make no difference.
    for (bool single : {false, true}) {
      Shown got = walk(c.text, single);
      EXPECT_EQ(got.initializers, c.initializers);
      EXPECT_EQ(got.bindings, c.bindings);
      EXPECT_EQ(got.writes, c.writes);
    }
  }
}

// With the setting, an object yields its `init` when nothing else in it could supply or replace
// that property: a spread, the unknown key `[k]`, a getter or a second `init` gives no initializer
// at all. Constant keys such as `['x']` and `2` do no harm. Without it, each `init` function is
// taken, even a getter's. A method's text starts at its parameter list, hence `() {}`.
TEST(ComponentWalk, SingleInitSetting) {
  struct Row {
    const char* text;
    Strings with_setting;
    Strings without_setting;
  };
  const Row rows[] = {
      {"$component({ init() {}, ...rest })", {}, {"() {}"}},
      {"$component({ [k]: 1, init() {} })", {}, {"() {}"}},
      {"$component({ get init() { return 1 } })", {}, {"() { return 1 }"}},
      {"$component({ init() {}, init() { 2 } })", {}, {"() {}", "() { 2 }"}},
      {"$component({})", {}, {}},
      {"$component({ init() {}, ['x']: 1, 2: 3 })", {"() {}"}, {"() {}"}},
      {"$component({ 'init': () => 1, set x(v) {} })", {"() => 1"}, {"() => 1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(walk(r.text, true).initializers, r.with_setting);
    EXPECT_EQ(walk(r.text, false).initializers, r.without_setting);
  }
}

// A binding needs a constant key and a plain variable as its target, so nested patterns, `[k]` and
// the rest element give none. A default on the property adds the `=`, while one on the whole
// parameter, as in `({ scope } = {})`, does not.
TEST(ComponentWalk, Bindings) {
  const Case cases[] = {
      {"$component(({ props, state: s = {} }) => {})", {}, {"props:props", "state:s="}, {}},
      {"$component(({ scope: { x } }) => { x.a = 1 })", {}, {}, {}},
      {"$component(({ scope } = {}) => { scope.a = 1 })", {}, {"scope:scope"}, {"a a = 1"}},
      {"$component(({ 'props': p, ['state']: s, [k]: v, 1: one, ...rest }) => {})", {},
       {"props:p", "state:s", "1:one"}, {}},
      {"$component(({ data = 1, props: { a }, scope: [b] }) => {})", {}, {"data:data="}, {}},
      {"$component(([props]) => {}); $component((ctx) => {}); $component((...args) => {})", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Shown got = walk(c.text, false);
    EXPECT_EQ(got.bindings, c.bindings);
    EXPECT_EQ(got.writes, c.writes);
  }
}

// A direct write is a plain `=` to a constant string key, or a property of the object literal that
// is the second argument of `Object.assign`. Writes in nested functions and methods are left out,
// but those in an `if`, after an `await` or in a class's computed keys, field values and static
// blocks count. Once the variable itself is written, later writes may reach another object and are
// dropped; `scope.a = (scope = {})` still counts, since its target is evaluated before the right
// side.
TEST(ComponentWalk, ScopeWrites) {
  // The body follows the arrow directly, so a case can pass a block or a parenthesised expression.
  auto in = [](std::string body) { return "$component(({ scope }) => " + body + ")"; };
  const std::pair<std::string, Strings> cases[] = {
      {in("{ scope.a = 1; scope = {}; scope.b = 2 }"), {"a a = 1"}},
      {in("{ scope.a += 1; scope.b++; delete scope.c; [scope.d] = [1]; ({ e: scope.e } = o) }"), {}},
      {in("{ if (x) { scope.a = 1 } setTimeout(() => { scope.b = 1 }) }"), {"a a = 1"}},
      {in("{ { let scope = {}; scope.a = 1 } }"), {}},
      {in("{ Object.assign(scope, { a: 1 }, { b: 2 }) }"), {"a a = 1"}},
      {in("{ Object.assign(scope, ({ a: 1 })); Object.assign({}, scope); Object.assign(...scope, { c: 1 }) }"), {}},
      {in("{ Object?.assign(scope, { 'a': 1, [`b`]: 2, c, d() {}, [k]: 5, ...more }) }"),
       {"'a' a = 1", "`b` b = 2", "c c = c", "d d = () {}"}},
      {in("{ (Object)['assign']((scope), { a }) }"), {"a a = a"}},
      {in("{ Object.assign?.(scope, { a: 1 }); Obj.assign(scope, { b: 1 }) }"), {"a a = 1"}},
      {"$component(async ({ scope }) => { await load(); scope.ready = true })", {"ready ready = true"}},
      {in("(scope.ready = true)"), {"ready ready = true"}},
      {in("{ scope['x'] = (1); scope[`y`] = 2; scope[k] = 3; scope[1] = 4; (scope).z = 5; (scope.w) = 6 }"),
       {"'x' x = (1)", "`y` y = 2", "z z = 5", "w w = 6"}},
      {in("{ scope.a = scope.b = 1 }"), {"a a = scope.b = 1", "b b = 1"}},
      {in("{ class C { [scope.k = 1] = (scope.f = 2); static { scope.s = 3 } m() { scope.m = 4 } } }"),
       {"k k = 1", "f f = 2", "s s = 3"}},
      {in("{ const o = { m() { scope.m = 1 }, get g() { scope.g = 1 }, [scope.k = 1]: 2 } }"), {"k k = 1"}},
      {"$component(({ scope: s }) => { s.a = 1; scope.b = 2; s = null; s.c = 3 })", {"a a = 1"}},
      // Every kind of write to the variable itself ends the direct writes.
      {in("{ scope.a = 1; scope ?\?= {}; scope.b = 2 }"), {"a a = 1"}},
      {in("{ scope.a = 1; scope += x; scope.b = 2 }"), {"a a = 1"}},
      {in("{ scope.a = 1; [scope] = [o]; scope.b = 2 }"), {"a a = 1"}},
      {in("{ scope.a = 1; ({ x: scope } = o); scope.b = 2 }"), {"a a = 1"}},
      {in("{ scope.a = 1; scope++; scope.b = 2 }"), {"a a = 1"}},
      {in("{ scope.a = 1; for (scope of list) { scope.b = 2 } }"), {"a a = 1"}},
      {in("{ scope.a = 1; var scope = other; scope.b = 2 }"), {"a a = 1"}},
      {in("{ scope.a = (scope = {}); scope.b = 2 }"), {"a a = (scope = {})"}},
      // A write in a nested function runs later: it does not end them.
      {in("{ scope.a = 1; const reset = () => { scope = {} }; scope.b = 2 }"), {"a a = 1", "b b = 2"}},
  };
  for (const auto& [text, writes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(walk(text, false).writes, writes);
  }
}

// A script without the call is still a successful walk, with empty lists rather than an error.
TEST(ComponentWalk, NoCallNoFacts) {
  Shown got = walk("const a = 1; function f() { return a }", false);
  EXPECT_TRUE(got.initializers.empty() && got.bindings.empty() && got.writes.empty());
}

}  // namespace
}  // namespace zelvo::script
