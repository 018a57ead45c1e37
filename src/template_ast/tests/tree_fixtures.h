// Small builders of syntax-tree values for the tests.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/testing/small_stack.h"
#include "template_ast/ast.h"

namespace zelvo::ast::testing {

// A text that lives as long as the test program: hand-built tokens view their
// texts, as the tokens of a parsed tree view the source the tree holds.
inline std::string_view kept(std::string text) {
  static std::mutex lock;
  static std::deque<std::string> texts;
  std::lock_guard<std::mutex> hold(lock);
  return texts.emplace_back(std::move(text));
}

inline Token tok(std::string content, std::uint64_t start = 0, std::uint64_t line = 1,
                 std::uint64_t column = 1) {
  const std::uint64_t end = start + content.size();
  return Token{kept(std::move(content)), start, end, {line, column}};
}

inline TemplateElement text_element(std::string s) { return TemplateElement{Text{tok(std::move(s))}}; }

inline NodeWithBody div_with_body(Template body) {
  NodeWithBody n;
  n.start_tag.token = tok("<div>");
  n.start_tag.set_name(tok("div", 1));
  n.end_tag.token = tok("</div>");
  n.end_tag.set_name(tok("div", 2));
  n.body = std::move(body);
  return n;
}

// A template whose single element is a node with a body, `depth` times over,
// around one text element.
inline Template nested_template(std::size_t depth, std::string innermost = "leaf") {
  Template t;
  t.elements.push_back(text_element(std::move(innermost)));
  for (std::size_t i = 0; i < depth; ++i) {
    Template outer;
    outer.elements.push_back(TemplateElement{Node{div_with_body(std::move(t))}});
    t = std::move(outer);
  }
  return t;
}

// Runs `fn` on a thread with a small stack, so that recursion in proportion to
// the depth of a tree would overflow it and crash the test.
inline void run_on_small_stack(const std::function<void()>& fn, std::size_t stack = 512 * 1024) {
  ASSERT_TRUE(test_support::run_on_small_stack(stack, fn));
}

}  // namespace zelvo::ast::testing
