/*
 * Checks how `bind_arguments` matches the shape of a call, a positional count and a list of
 * keyword names, against a `Signature`, with no argument values involved. The signatures below mix
 * required, optional and keyword-only parameters. `bind_error` reduces an outcome to its message,
 * which the table compares word for word, and the last test reads the plan a successful call
 * yields.
 */
#include "binding/core/signature.h"

#include <gtest/gtest.h>

namespace zelvo::binding {
namespace {

// Only `input` is required and `options` is keyword-only, so one to three positional arguments
// fit. Slots follow this order, from 0 for `input` to 3 for `options`.
const Signature kParseTemplate{"parse_template()",
                               {{"input"},
                                {"lang", false},
                                {"user_rules", false},
                                {"options", false, true}}};
const Signature kComment{"Comment.__new__()", {{"token"}, {"value"}}};
const Signature kFormat{"TextCatalog.format()", {{"message_id"}, {"attribute", false}}};
const Signature kKeywordOnly{"f()", {{"a"}, {"b", true, true}, {"c", true, true}, {"d", true, true}}};

// A call that binds gives "ok", so a case expecting an error fails on the comparison instead of
// reading an absent one.
std::string bind_error(const Signature& sig, std::size_t positional,
                       std::vector<std::string_view> keywords = {}) {
  auto r = bind_arguments(sig, positional, keywords);
  if (r.ok()) return "ok";
  EXPECT_EQ(r.error().kind, ErrorKind::Type);
  return r.error().message;
}

// The `kKeywordOnly` case given just `c` also pins an order: the missing positional `a` is
// reported although `b` and `d` are missing too.
TEST(BindArguments, ErrorTexts) {
  struct Case {
    const Signature* sig;
    std::size_t positional;
    std::vector<std::string_view> keywords;
    std::string want;
  } cases[] = {
      {&kParseTemplate, 0, {}, "parse_template() missing 1 required positional argument: 'input'"},
      {&kParseTemplate, 4, {},
       "parse_template() takes from 1 to 3 positional arguments but 4 were given"},
      {&kComment, 3, {}, "Comment.__new__() takes 2 positional arguments but 3 were given"},
      {&kComment, 0, {}, "Comment.__new__() missing 2 required positional arguments: 'token' and 'value'"},
      {&kFormat, 1, {"message_id"}, "TextCatalog.format() got multiple values for argument 'message_id'"},
      {&kFormat, 1, {"nope"}, "TextCatalog.format() got an unexpected keyword argument 'nope'"},
      {&kKeywordOnly, 1, {},
       "f() missing 3 required keyword arguments: 'b', 'c', and 'd'"},
      {&kKeywordOnly, 0, {"c"}, "f() missing 1 required positional argument: 'a'"},
      // Too many positional arguments is reported before any keyword is looked at.
      {&kComment, 3, {"bogus"}, "Comment.__new__() takes 2 positional arguments but 3 were given"},
      // Keywords are checked in call order.
      {&kFormat, 0, {"x", "message_id", "message_id"},
       "TextCatalog.format() got an unexpected keyword argument 'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(bind_error(*c.sig, c.positional, c.keywords), c.want);
}

TEST(BindArguments, SingularWasGiven) {
  const Signature none{"python_expression_provider()", {}};
  EXPECT_EQ(bind_error(none, 1), "python_expression_provider() takes 0 positional arguments but 1 was given");
}

TEST(BindArguments, PlanMapsKeywordsToSlots) {
  std::vector<std::string_view> kws{"options", "lang"};
  auto plan = bind_arguments(kParseTemplate, 1, kws);
  ASSERT_TRUE(plan.ok());
  // `keyword_slots` follows the caller's keyword order: `options` goes to slot 3, `lang` to slot
  // 1. The positional argument fills slot 0, which leaves only `user_rules` unfilled.
  EXPECT_EQ(plan->keyword_slots, (std::vector<std::uint16_t>{3, 1}));
  EXPECT_EQ(plan->filled, (std::vector<bool>{true, true, false, true}));
}

}  // namespace
}  // namespace zelvo::binding
