// The i18n error record: located failures, related places and the JSON form.
#include <gtest/gtest.h>

#include "json/record.h"
#include "locale_format/i18n_error.h"

namespace zelvo::i18n {
namespace {

TEST(I18nError, JsonReadFailureCarriesNoPlace) {
  auto read = json::read_text<std::vector<std::string>>("[1]");
  ASSERT_FALSE(read.ok());
  Error e = json_read_error("I18N_REQUEST_JSON", "invalid compile request: ", read.error());
  EXPECT_EQ(e.code, "I18N_REQUEST_JSON");
  EXPECT_EQ(write_i18n_error_json(e),
            R"({"code":"I18N_REQUEST_JSON","message":"invalid compile request: invalid type: integer `1`, expected a string at line 1 column 2","path":null,"start":null,"end":null,"line":null,"column":null,"message_id":null,"related":[]})");
}

TEST(I18nError, LinesAndColumnsCountCharacters) {
  const std::string_view src = "a\n\xc3\xa9x\r\ny";
  EXPECT_EQ(source_line_col(src, 0), (LineCol{1, 1}));
  EXPECT_EQ(source_line_col(src, 2), (LineCol{2, 1}));
  EXPECT_EQ(source_line_col(src, 4), (LineCol{2, 2}));   // after a two-byte character
  EXPECT_EQ(source_line_col(src, 6), (LineCol{2, 4}));   // the line feed after a carriage return
  EXPECT_EQ(source_line_col(src, 99), (LineCol{3, 2}));  // beyond the end: the end
}

TEST(I18nError, LocatedRecordWithMessageIdAndRelatedPlace) {
  Error e = i18n_error("I18N_FTL_DUPLICATE", "duplicate message");
  const std::string_view src = "hello = a\nhello = b\n";
  locate_error(e, "app/en.ftl", src, 10, 15);
  set_message_id(e, "hello");
  Error copy = e;  // copies share the place until one changes it
  add_related(e, "previous definition is here", "app/en.ftl", src, 0, 5);
  EXPECT_TRUE(copy.place->related.empty());
  EXPECT_EQ(write_i18n_error_json(e),
            R"({"code":"I18N_FTL_DUPLICATE","message":"duplicate message","path":"app/en.ftl","start":10,"end":15,"line":2,"column":1,"message_id":"hello","related":[{"message":"previous definition is here","path":"app/en.ftl","start":0,"end":5,"line":1,"column":1}]})");
}

}  // namespace
}  // namespace zelvo::i18n
