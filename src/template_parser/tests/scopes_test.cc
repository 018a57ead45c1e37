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
  r = check_binding_duplicates({token("b", 4)}, {}, bound, "tag '<x>'", root);
  EXPECT_EQ(testing::describe(r.error()), shadowing("b", "tag '<x>'", 4, 5));
  EXPECT_TRUE(check_binding_duplicates({}, taken, bound, "tag '<x>'", root).ok());
}

TEST(Scopes, WithoutIntroducedVariables) {
  auto t = [](std::string c) { return ast::Token{ast::testing::kept(c), 0, c.size(), {1, 1}}; };
  EXPECT_EQ(names(without_introduced_variables({t("x"), t("y"), t("x")}, {t("x")})), "y");
  EXPECT_EQ(names(without_introduced_variables({t("\xEF\xBD\x98"), t("y")}, {t("x")})), "y");
  EXPECT_EQ(names(without_introduced_variables({t("x"), t("x")}, {})), "x,x");
}

}  // namespace
}  // namespace zelvo::parser
