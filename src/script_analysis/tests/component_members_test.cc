// Context members of component scripts. Members are shown as
// "<context> <member> <object text>|<member text>", the texts being what
// their ranges cover.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_analysis/analysis.h"

namespace zelvo::script {
namespace {

using Strings = std::vector<std::string>;

// The range is half-open, and its start must not lie past the end of the text, or substr throws.
// The result is a view into `text` and lives no longer than it.
std::string_view slice(std::string_view text, ByteRange r) { return text.substr(r.start, r.end - r.start); }

// Turns the members into strings in the order reported, so comparing the lists checks the order as
// well. For `$component(({ props: p }) => p.title)` the line is `props title p|title`: the context
// is named by its key, while the object range covers the local name.
Strings shown(std::string_view text, bool expect_analysed = true) {
  auto r = analyze_component_members(text);
  EXPECT_TRUE(r.ok());
  // The check above only records a failure, as a function that returns a value cannot use ASSERT;
  // this return keeps the lines below from reading a failed result.
  if (!r.ok()) return {};
  EXPECT_EQ(r->analysed, expect_analysed);
  Strings out;
  for (const ComponentMember& m : r->members) {
    // The slices are copied into strings because `+` does not join a std::string and a
    // std::string_view before C++26.
    out.push_back(m.context_name + " " + m.member_name + " " + std::string(slice(text, m.object)) + "|" +
                  std::string(slice(text, m.member)));
  }
  return out;
}

TEST(ComponentMembers, ExactRanges) {
  // The object starts at 26 and the member at 32, just after the dot. In the bracket form below,
  // the bracket and the quote move the member to 33, and its range leaves the quotes out.
  auto r = analyze_component_members("$component(({ props }) => props.title)");
  // The test on `ok()` comes first, so a failed result is never read, and ASSERT ends the test
  // before the members are compared.
  ASSERT_TRUE(r.ok() && r->analysed);
  EXPECT_EQ(r->members, (std::vector<ComponentMember>{{"props", "title", {26, 31}, {32, 37}}}));
  r = analyze_component_members("$component(({ props }) => props[\"title\"])");
  ASSERT_TRUE(r.ok() && r->analysed);
  EXPECT_EQ(r->members, (std::vector<ComponentMember>{{"props", "title", {26, 31}, {33, 38}}}));
  // An empty key: an empty range just after the opening quote.
  r = analyze_component_members("$component(({ props }) => props[''])");
  ASSERT_TRUE(r.ok() && r->analysed);
  EXPECT_EQ(r->members, (std::vector<ComponentMember>{{"props", "", {26, 31}, {33, 33}}}));
  // Offsets count UTF-8 bytes.
  r = analyze_component_members("/* \xc3\xa9 */ $component(({ props }) => props.title)");
  ASSERT_TRUE(r.ok() && r->analysed);
  EXPECT_EQ(r->members, (std::vector<ComponentMember>{{"props", "title", {35, 40}, {41, 46}}}));
}

TEST(ComponentMembers, Table) {
  // Wraps a parameter and a body into one initializer: `{ props }` and `props.a` give
  // `$component(({ props }) => props.a)`. A body that begins with a brace becomes a block, not an
  // object.
  auto in = [](std::string param, std::string body) { return "$component((" + param + ") => " + body + ")"; };
  // A default on the whole parameter keeps the members, but one on the binding itself, as in `{
  // props = {} }`, drops them. Any write to a context variable drops all its members, even those
  // read before it, and leaves other contexts alone: `state += 1` loses `state.b` but not
  // `props.a`. Keys written with an escape, as a template, in parentheses or as a variable give no
  // member. An object argument with a second `init`, a spread or a computed key gives none at all.
  const std::pair<std::string, Strings> cases[] = {
      {"", {}},
      {in("{ props: p }", "p.title"), {"props title p|title"}},
      {in("{ props }", "props['ti\\x74le'] + props[`title`] + props[(\"title\")] + props[key]"), {}},
      {in("{ props }", "(props).title"), {"props title props|title"}},
      {in("{ props }", "{ props?.a; props.b = 1; props.c++; delete props.d; a?.b.c(props?.e.f) }"),
       {"props a props|a", "props b props|b", "props c props|c", "props d props|d", "props e props|e"}},
      {in("{ props }", "props.a.b"), {"props a props|a"}},
      {in("{ props }", "{ const { title } = props; [props.x] = [1]; ({ y: props.y } = o) }"),
       {"props x props|x", "props y props|y"}},
      {in("{ props }", "class { #x; m() { return props.#x } }"), {}},
      {in("{ props } = {}", "props.title"), {"props title props|title"}},
      {in("{ props = {} }", "props.title"), {}},
      {in("{ props: p = {} }", "p.title"), {}},
      {in("{ props: { title } }", "title.x"), {}},
      {in("{ attrs, Props }", "attrs.x + Props.y"), {}},
      {in("{ props }", "{ props.a; props = other }"), {}},
      {in("{ props, state }", "{ props.a; const f = () => { state += 1 }; state.b }"), {"props a props|a"}},
      {in("{ props }", "{ props.a; function f(props) { props.b } }"), {"props a props|a"}},
      {"import { $component } from 'x'; " + in("{ props }", "props.a"), {}},
      {"$component({ init({ props }) { props.a } })", {"props a props|a"}},
      {"$component({ init({ props }) { props.a }, init() {} })", {}},
      {"$component({ init({ props }) { props.a }, ...rest })", {}},
      {"$component({ init({ props }) { props.a }, [k]: 1 })", {}},
      {"$component({ get init() { return ({ props }) => props.a } })", {}},
      {in("{ props, state: s, scope, data }", "[data.d, scope.c, s.b, props.a]"),
       {"data d data|d", "scope c scope|c", "state b s|b", "props a props|a"}},
      // A function passed by name is no initializer.
      {"const f = ({ props }) => props.b + props.a; $component(f); $component({ init: f })", {}},
      {in("{ props }", "props\n.b + props.a"), {"props b props|b", "props a props|a"}},
      {in("{ props }", "props['\xc3\xa9'] + props.\xc3\xa9t\xc3\xa9"),
       {"props \xc3\xa9 props|\xc3\xa9", "props \xc3\xa9t\xc3\xa9 props|\xc3\xa9t\xc3\xa9"}},
  };
  for (const auto& [text, members] : cases) {
    SCOPED_TRACE(text);
    // Members are expected in source order, not sorted and not in the order of the pattern:
    // `[data.d, scope.c, s.b, props.a]` is reported just so.
    EXPECT_EQ(shown(text), members);
  }
}

TEST(ComponentMembers, NotAnalysed) {
  // The texts hold a type assertion, markup, a `with` statement, a redeclaration and an unfinished
  // call. The call to analyse them still succeeds; only its `analysed` flag is false, and the list
  // is empty even where `props.a` stands in the text.
  for (const char* text : {"$component(({ props }) => props!.title)", "$component(() => <div />)",
                           "with (o) { $component(({ props }) => props.a) }", "let a; let a;", "$component("}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shown(text, false), Strings{});
  }
}

}  // namespace
}  // namespace zelvo::script
