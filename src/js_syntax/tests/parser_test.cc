#include <gtest/gtest.h>
#include <string>
#include "js_syntax/parser.h"
TEST(JsParser, Placeholder) { EXPECT_TRUE(zelvo::js::parse_module("a").ok()); }
