/*
 * Pins the exact text that the expression-language back ends return, for generated source as well
 * as for error messages. Nodes are built with the CodeNode factories, rendered one at a time or as
 * a whole function, and compared with literal Python source, so a change of a comma or space fails
 * here. Escaping is also compared with a simple second implementation written in the test. The
 * remaining cases cover the lookup of a language by name and the errors of back ends that lack an
 * operation. The tests share no state.
 */
#include "expression_lang/language.h"

#include <gtest/gtest.h>

namespace zelvo::lang {
namespace {

// The fold pushes from left to right, so list order is argument order, and no arguments give an
// empty list.
template <class... Nodes>
CodeNodes make_list(Nodes&&... nodes) {
  CodeNodes list;
  (list.push_back(std::forward<Nodes>(nodes)), ...);
  return list;
}

TEST(HostLanguage, NamesAndRefusal) {
  EXPECT_EQ(*parse_host_language(std::nullopt), HostLanguage::Python);
  EXPECT_EQ(*parse_host_language("python"), HostLanguage::Python);
  EXPECT_EQ(*parse_host_language("js"), HostLanguage::JavaScript);
  EXPECT_EQ(*parse_host_language("javascript"), HostLanguage::JavaScript);
  EXPECT_EQ(*parse_host_language("php"), HostLanguage::Php);
  EXPECT_EQ(*parse_host_language("go"), HostLanguage::Go);
  EXPECT_EQ(*parse_host_language("rust"), HostLanguage::Rust);
  // Differs from an accepted name only in case, so matching must be exact, and the message must
  // repeat the input as it was given.
  auto bad = parse_host_language("Python");
  // Stops the test here on success, since the next lines read error().
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::Value);
  EXPECT_EQ(bad.error().message, "Unknown language: 'Python'. Supported: python, js, php, go, rust");
}

// Failure arrives as an error value, and even an empty node list (Rust) is refused instead of
// giving empty output.
TEST(UnimplementedBackends, AnswerWithTheirMessages) {
  const auto& go = language_backend(HostLanguage::Go);
  EXPECT_EQ(go.generate_code({CodeNode::integer(1)}).error().message, "Go code generation is not yet implemented");
  EXPECT_EQ(language_backend(HostLanguage::Php).parse_expression("x").error().message,
            "PHP expression parsing is not yet implemented");
  EXPECT_EQ(language_backend(HostLanguage::JavaScript).extract_for_loop_variables("x in y").error().message,
            "JavaScript for-loop variable extraction is not yet implemented");
  EXPECT_EQ(language_backend(HostLanguage::Rust).generate_code({}).error().message,
            "Rust code generation is not yet implemented");
}

// Trailing commas differ by kind: a tuple needs one because "(x)" is just x in Python, filled
// lists get one too, while empty containers and calls have none. The NUL case passes its length,
// 7, or the string would end after "nul".
TEST(PythonCodegen, RendersEveryNodeKind) {
  struct Case {
    CodeNode node;
    std::string want;
  } cases[] = {
      {CodeNode::raw("x.y"), "x.y"},
      {CodeNode::literal("Hi"), "\"\"\"Hi\"\"\""},
      {CodeNode::literal("a\"b\\c\rd\ne"), "\"\"\"a\\\"b\\\\c\\rd\ne\"\"\""},
      {CodeNode::literal(std::string("nul\0end", 7)), "\"\"\"nul\\x00end\"\"\""},
      {CodeNode::quoted("key"), "\"key\""},
      {CodeNode::quoted("a\"\n\\"), "\"a\\\"\\n\\\\\""},
      {CodeNode::integer(0), "0"},
      {CodeNode::integer(18446744073709551615ULL), "18446744073709551615"},
      {CodeNode::boolean(true), "True"},
      {CodeNode::tuple({}), "()"},
      {CodeNode::tuple({CodeNode::raw("x")}), "(x,)"},
      {CodeNode::int_pair(0, 18446744073709551615ULL), "(0, 18446744073709551615,)"},
      {CodeNode::list({CodeNode::integer(1), CodeNode::integer(2)}), "[1, 2,]"},
      {CodeNode::call("IfNode", {}), "IfNode()"},
      {CodeNode::call("f", {CodeNode::integer(1), CodeNode::quoted("k")}), "f(1, \"k\")"},
  };
  for (const auto& c : cases) {
    // Starts empty for each case because rendering appends to its target.
    std::string out;
    render_python_code_node(c.node, out);
    EXPECT_EQ(out, c.want);
  }
}

// Text is scanned for escapes several bytes at a time: each escaped byte, and
// bytes that only look near one (0x01, 0x80, 0xff, a byte after a NUL), at
// every place of texts around the scan's width, against a byte-by-byte escape.
TEST(PythonCodegen, EscapesAtEveryPlace) {
  auto reference = [](std::string_view text, bool line_feed) {
    std::string out;
    for (char c : text) {
      if (c == '\\') out += "\\\\";
      else if (c == '"') out += "\\\"";
      else if (c == '\r') out += "\\r";
      else if (c == '\0') out += "\\x00";
      else if (c == '\n' && line_feed) out += "\\n";
      else out += c;
    }
    return out;
  };
  // '#' and 0x0b differ from '"' and line feed by one bit: right after those, the subtraction's
  // borrow flags them falsely ('#' ^ '"' is 1), so the scan must take the lowest hit.
  const char specials[] = {'\\', '"', '\r', '\n', '\0', '\x01', '\x80', '\xff', '!', '#', '\x0b'};
  // Sizes below 8 use only the bytewise loop; 19 allows two full words and three bytes over.
  for (std::size_t size = 0; size <= 19; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (char c : specials) {
        for (char d : specials) {
          std::string text(size, 'a');
          text[at] = c;
          // In the middle of an odd size both places coincide and d replaces c; at size 8, at 3
          // makes them neighbours.
          text[size - 1 - at] = d;
          std::string literal, quoted;
          render_python_code_node(CodeNode::literal(text), literal);
          render_python_code_node(CodeNode::quoted(text), quoted);
          ASSERT_EQ(literal, "\"\"\"" + reference(text, false) + "\"\"\"") << size << " " << at;
          ASSERT_EQ(quoted, "\"" + reference(text, true) + "\"") << size << " " << at;
        }
      }
    }
  }
}

TEST(PythonCodegen, WholeFunction) {
  EXPECT_EQ(generate_python_code({}), "def generate_template():\n    body = []\n    return body\n");
  EXPECT_EQ(*language_backend(HostLanguage::Python).generate_code({CodeNode::call("IfNode", {})}),
            "def generate_template():\n    body = [IfNode(),]\n    return body\n");
}

// Local lists come first, one assignment each, in the order given; without
// any the function is the plain one. Other back-ends fail as they always do.
TEST(PythonCodegen, LocalListsBeforeBody) {
  std::vector<CodeLocal> locals;
  locals.push_back({"_nested_1", make_list(CodeNode::literal("x"))});
  // Names the first local, so the generated Python works only if the given order is kept.
  locals.push_back({"_nested_2", make_list(CodeNode::call("C", make_list(CodeNode::raw("_nested_1"))))});
  const ExpressionLanguage& python = language_backend(HostLanguage::Python);
  EXPECT_EQ(*python.generate_code_with_locals(std::move(locals), make_list(CodeNode::raw("_nested_2"))),
            "def generate_template():\n"
            "    _nested_1 = [\"\"\"x\"\"\",]\n"
            "    _nested_2 = [C(_nested_1),]\n"
            "    body = [_nested_2,]\n"
            "    return body\n");
  EXPECT_EQ(*python.generate_code_with_locals({}, {}), *python.generate_code({}));
  EXPECT_EQ(language_backend(HostLanguage::Go).generate_code_with_locals({}, {}).error().message,
            "Go code generation is not yet implemented");
  // A local without items must not change the error either.
  std::vector<CodeLocal> one;
  one.push_back({"a", {}});
  EXPECT_EQ(language_backend(HostLanguage::Go).generate_code_with_locals(std::move(one), {}).error().message,
            "Go code generation is not yet implemented");
}

}  // namespace
}  // namespace zelvo::lang
