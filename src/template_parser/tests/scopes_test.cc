// Variable scopes: shadowing across nesting, free use, nested template
// attributes, NFKC-equal names, and the removal of introduced names.
#include <gtest/gtest.h>

#include "template_parser/scopes.h"
#include "template_parser/tests/test_support.h"

namespace zelvo::parser {
namespace {

using testing::Case;
using testing::error_of;
using testing::names;

std::string shadowing(std::string_view name, std::string_view scope, std::size_t start,
                      std::size_t end) {
  return "Cannot define variable '" + std::string(name) + "' in " + std::string(scope) +
         " - variable name is already taken. Variable shadowing is not allowed, use a different "
         "name. @" +
         std::to_string(start) + ".." + std::to_string(end);
}

TEST(Scopes, Shadowing) {
  EXPECT_EQ(error_of("<z-for each=\"x in xs\"><z-for each=\"x in ys\"></z-for></z-for>"),
            shadowing("x", "tag '<z-for>'", 35, 36));
  // A name used freely is taken for the whole template.
  EXPECT_EQ(error_of("{{ item }}<z-for each=\"item in items\"></z-for>"),
            shadowing("item", "tag '<z-for>'", 23, 27));
  // Full-width letters are the same name after NFKC; the message quotes them as written.
  EXPECT_EQ(error_of("{{ x }}<z-for each=\"\xEF\xBD\x98 in xs\"></z-for>"),
            shadowing("\xEF\xBD\x98", "tag '<z-for>'", 20, 23));
  // Loop attributes on elements bind for the element's body.
  EXPECT_EQ(error_of("<li z-for=\"a in b\"><p z-for=\"a in c\"></p></li>"),
            shadowing("a", "tag '<p>'", 29, 30));
  // Siblings may reuse a name.
  EXPECT_EQ(error_of("<z-for each=\"x in a\"></z-for><z-for each=\"x in b\"></z-for>"), "ok");
}

// The check looks only at the nodes that bind names; what lies between them,
// and the order of their subtrees, must not change what it finds.
TEST(Scopes, BindingsAcrossOtherNodesAndSubtrees) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Bound through elements that bind nothing.
      {"<z-for each=\"x in a\"><div><p><z-for each=\"x in b\"></z-for></p></div></z-for>",
       shadowing("x", "tag '<z-for>'", 42, 43)},
      // A finished subtree no longer binds its names.
      {"<z-for each=\"x in a\"><div></div></z-for><z-for each=\"y in b\"><z-for each=\"x in c\">"
       "</z-for></z-for>",
       "ok"},
      // An enclosing loop still binds after a sibling subtree has finished.
      {"<z-for each=\"x in a\"><z-for each=\"y in b\"></z-for><div><z-for each=\"y in c\">"
       "<br z-for=\"x in d\"></z-for></div></z-for>",
       shadowing("x", "tag '<br>'", 87, 88)},
      // The first failure in document order is the one reported.
      {"<z-for each=\"a in s\"><z-for each=\"a in t\"></z-for></z-for>{{ b }}"
       "<z-for each=\"b in u\"></z-for>",
       shadowing("a", "tag '<z-for>'", 34, 35)},
      {"<div><p><z-for each=\"a in s\"></z-for></p>{{ a }}</div>", shadowing("a", "tag '<z-for>'", 21, 22)},
      // A text container's loop binds nothing its body could reuse, but is checked.
      {"<z-for each=\"x in a\"><textarea z-for=\"x in b\"></textarea></z-for>",
       shadowing("x", "tag '<textarea>'", 38, 39)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

TEST(Scopes, NestedTemplateAttributes) {
  // A nested template may not introduce a name of an enclosing loop.
  EXPECT_EQ(error_of("<z-for each=\"i in xs\"><z-card z-x=\"<><z-for each='i in ys'></z-for></>\">"
                     "</z-card></z-for>"),
            shadowing("i", "nested template attribute", 50, 51));
  // On an element with a z-for attribute, another attribute's nested template
  // sees the loop's targets; its control-flow attributes do not.
  EXPECT_EQ(error_of("<z-card z-for=\"x in xs\" z-head=\"<><z-for each='x in ys'></z-for></>\">"
                     "</z-card>"),
            shadowing("x", "nested template attribute", 47, 48));
  EXPECT_EQ(error_of("<z-card z-head=\"<><z-for each='x in ys'></z-for></>\"></z-card>"
                     "<z-for each=\"x in zs\"></z-for>"),
            "ok");
}

TEST(Scopes, BindingDuplicates) {
  auto token = [](std::string content, std::uint64_t start) {
    return ast::Token{ast::testing::kept(content), start, start + content.size(), {1, start + 1}};
  };
  std::string root = "a a b";
  std::vector<ast::Token> twice = {token("a", 0), token("a", 2)};
  std::vector<std::string> bound;
  auto r = check_binding_duplicates(twice, {}, bound, "tag '<z-fill>'", root);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing::describe(r.error()),
            "Cannot define variable 'a' more than once in tag '<z-fill>'. Use a distinct name for "
            "each binding. @2..3");
  // When the name is also taken, the first occurrence is refused as shadowing.
  NameSet taken = {"a"};
  r = check_binding_duplicates(twice, taken, bound, "tag '<z-fill>'", root);
  EXPECT_EQ(testing::describe(r.error()), shadowing("a", "tag '<z-fill>'", 0, 1));
  bound.push_back("b");
  r = check_binding_duplicates(std::vector<ast::Token>{token("b", 4)}, {}, bound, "tag '<x>'", root);
  EXPECT_EQ(testing::describe(r.error()), shadowing("b", "tag '<x>'", 4, 5));
  EXPECT_TRUE(check_binding_duplicates({}, taken, bound, "tag '<x>'", root).ok());
}

TEST(Scopes, WithoutIntroducedVariables) {
  auto t = [](std::string c) { return ast::Token{ast::testing::kept(c), 0, c.size(), {1, 1}}; };
  const std::vector<ast::Token> x{t("x")};
  EXPECT_EQ(names(without_introduced_variables({t("x"), t("y"), t("x")}, x)), "y");
  EXPECT_EQ(names(without_introduced_variables({t("\xEF\xBD\x98"), t("y")}, x)), "y");
  EXPECT_EQ(names(without_introduced_variables({t("x"), t("x")}, {})), "x,x");
}

}  // namespace
}  // namespace zelvo::parser
