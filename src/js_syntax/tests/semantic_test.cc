#include <gtest/gtest.h>
#include "js_syntax/semantic.h"
TEST(JsSemantic, Placeholder) { auto p = zelvo::js::parse_module("a"); ASSERT_TRUE(p.ok()); EXPECT_TRUE(zelvo::js::analyze(*p->program).ok()); }
