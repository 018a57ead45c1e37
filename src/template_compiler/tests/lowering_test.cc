// The lowering of parsed templates into code nodes. Most cases parse a small
// template with the parser's stand-in expression language and compare the
// code nodes, written as Python; trees the parser never builds (internal
// errors, foreign parts, extreme nesting) are made by hand.
#include <gtest/gtest.h>

#include "template_compiler/compiler.h"
#include "template_compiler/lowering.h"
#include "template_parser/tests/test_support.h"

namespace zelvo::compiler {
namespace {

using ast::HtmlAttrKind;
using lang::CodeNode;
using lang::CodeNodes;

std::string render(const CodeNodes& nodes) {
  std::string out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += ", ";
    lang::render_python_code_node(nodes[i], out);
  }
  return out;
}

// The family and message of an error, the message without the prefix that
// the entry points put in front of it.
std::string describe(const Error& e) {
  constexpr std::string_view kPrefix = "Compile error: ";
  std::string message = e.message.rfind(kPrefix, 0) == 0 ? e.message.substr(kPrefix.size()) : e.message;
  switch (e.kind) {
    case ErrorKind::Syntax: return "SyntaxError: " + message;
    case ErrorKind::Internal: return "Internal: " + message;
    default: break;
  }
  return "ValueError: " + message;
}

ast::Template parse(std::string_view source) {
  static const parser::testing::FakeLanguage language;
  auto tree = parser::parse_template_ast(source, language);
  EXPECT_TRUE(tree.ok()) << source << ": " << tree.error().message;
  return tree.ok() ? std::move(tree).value() : ast::Template();
}

// The code nodes of a template written as Python, or its error.
std::string lower(ast::Template tree) {
  auto nodes = compile_template_core(std::move(tree));
  return nodes.ok() ? render(*nodes) : describe(nodes.error());
}
std::string lower(std::string_view source) { return lower(parse(source)); }

struct Case {
  const char* source;
  const char* want;
};

void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(lower(c.source), c.want) << c.source;
}

// ---- hand-built trees ----------------------------------------------------------------

ast::Token tok(std::string text, std::uint64_t start = 0) {
  std::uint64_t end = start + text.size();
  return {ast::testing::kept(std::move(text)), start, end, {}};
}

ast::HtmlAttr attr(std::string key, std::optional<std::string> inner,
                   HtmlAttrKind kind = HtmlAttrKind::Static, std::uint64_t at = 0) {
  ast::HtmlAttr a;
  std::string whole = inner ? key + "=\"" + *inner + "\"" : key;
  a.token = tok(whole, at);
  a.set_key(tok(key, at));
  if (inner) {
    a.value = tok("\"" + *inner + "\"", at + key.size() + 1);
    a.set_inner_value(tok(*inner, at + key.size() + 2));
  }
  a.kind = kind;
  return a;
}

ast::TemplateElement element(std::string name, ast::AttrList attrs,
                             std::optional<ast::ElementList> body = {}) {
  ast::HtmlStartTag tag;
  tag.token = tok("<" + name + ">");
  tag.set_name(tok(name, 1));
  tag.attrs = std::move(attrs);
  if (!body) {
    tag.is_self_closing = true;
    ast::NodeSelfClosing n;
    n.start_tag = std::move(tag);
    return {ast::Node{std::move(n)}};
  }
  ast::NodeWithBody n;
  n.start_tag = std::move(tag);
  n.end_tag.token = tok("</" + name + ">");
  n.body.elements = std::move(*body);
  return {ast::Node{std::move(n)}};
}

ast::TemplateElement text(std::string t) { return {ast::Text{tok(std::move(t))}}; }

ast::Template tree(ast::ElementList elements) {
  ast::Template t;
  t.elements = std::move(elements);
  return t;
}

ast::ForeignSourcePart foreign(std::string content, std::uint64_t at, std::string provider = "p") {
  return {tok(std::move(content), at), std::move(provider), 7, true};
}

// ---- text, expressions, merging -----------------------------------------------------------

TEST(Lowering, TextExpressionsAndMerging) {
  check({
      {"", ""},
      {"Hi", R"("""Hi""")"},
      // Text and expression alternate; an expression lists its names as used,
      // duplicates kept.
      {"a{{ x }}b{{ x + x }}",
       R"("""a""", ExprNode(source, (1, 8,), """x """, ("x",)), """b""", ExprNode(source, (9, 20,), """x + x """, ("x", "x",)))"},
      // Markup of several elements becomes one literal.
      {"<p>a</p>\n<p>b</p>", R"("""<p>a</p>
<p>b</p>""")"},
  });
  // Text elements are joined whatever their number.
  EXPECT_EQ(lower(tree({text("a"), text("\""), text("\r\n")})), "\"\"\"a\\\"\\r\n\"\"\"");
}

// ---- ordinary elements ------------------------------------------------------------------

TEST(Lowering, Elements) {
  check({
      {"<br/><BR/><div/>", R"("""<br/><BR/><div></div>""")"},
      {"<input disabled/>", R"("""<input disabled/>""")"},
      // An empty value is dropped; a blank one stays with its quotes.
      {"<a href=\"\" title=\" \" id=x></a>", R"("""<a href title=\" \" id=x></a>""")"},
      // The morph attribute follows the other attributes.
      {"<div #z-ignore class=\"a\">x</div>",
       R"("""<div class=\"a\" data-zelvo-morph=\"ignore\">x</div>""")"},
      {"<div #z-key=\"k.id\" #z-ignore></div>",
       R"("""<div""", ElementKeyNode(ExprHtmlAttr(source, (5, 18,), """#z-key""", """k.id""", ("k",))), """ data-zelvo-morph=\"ignore\"></div>""")"},
      // One dynamic attribute turns the whole set into attribute nodes.
      {"<div class=\"a\" :z-on=\"b\"></div>",
       R"("""<div""", ElementAttrsNode(source, (0, 25,), (StaticHtmlAttr(source, (5, 14,), """class""", """a""", ()), StaticHtmlAttr(source, (15, 24,), """:z-on""", """b""", ()),), ()), """></div>""")"},
      {"<div DATA-ZEV-X=\"1\"></div>",
       R"("""<div""", ElementAttrsNode(source, (0, 20,), (StaticHtmlAttr(source, (5, 19,), """DATA-ZEV-X""", """1""", ()),), ()), """></div>""")"},
      {"<div @Z-x=\"1\" data-ze=\"2\"></div>", R"("""<div @Z-x=\"1\" data-ze=\"2\"></div>""")"},
      {"<div z-on=\"{{ a }}\" z-b=\"a + ａ\" class=x></div>",
       R"("""<div""", ElementAttrsNode(source, (0, 42,), (ExprHtmlAttr(source, (5, 19,), """z-on""", """{{ a }}""", ("a",)), ExprHtmlAttr(source, (20, 33,), """z-b""", """a + ａ""", ("a", "ａ",)), StaticHtmlAttr(source, (34, 41,), """class""", """x""", ()),), ("a",)), """></div>""")"},
  });
}

TEST(Lowering, HasMeaningfulChildren) {
  ast::ElementList none;
  EXPECT_FALSE(has_meaningful_children(none));
  ast::ElementList blank;
  blank.push_back(text(" \n\t\u00a0"));
  blank.push_back(text(""));
  EXPECT_FALSE(has_meaningful_children(blank));
  blank.push_back(text("."));
  EXPECT_TRUE(has_meaningful_children(blank));
  ast::ElementList part;
  part.push_back({foreign("x", 0)});
  EXPECT_TRUE(has_meaningful_children(part));
}

// ---- attributes -------------------------------------------------------------------------

TEST(Lowering, TemplateAttributes) {
  check({
      {"<div z-title=\"<><b>{{ x }}</b></>\"></div>",
       R"("""<div""", ElementAttrsNode(source, (0, 35,), (TemplateHtmlAttr(source, (5, 34,), """z-title""", """<b>{{ x }}</b>""", ("x",)),), ("x",)), """></div>""")"},
      {"<div z-title=\"  <></>  \" z-x=\"<p>{{ y }}</p>\"></div>",
       R"("""<div""", ElementAttrsNode(source, (0, 46,), (TemplateHtmlAttr(source, (5, 24,), """z-title""", """""", ()), TemplateHtmlAttr(source, (25, 45,), """z-x""", """<p>{{ y }}</p>""", ("y",)),), ("y",)), """></div>""")"},
  });
}

TEST(Lowering, AttributeValues) {
  auto node = [](ast::HtmlAttr a) {
    auto n = lower_attribute(std::move(a));
    std::string out;
    if (n.ok()) lang::render_python_code_node(*n, out);
    return n.ok() ? out : describe(n.error());
  };
  EXPECT_EQ(node(attr("disabled", std::nullopt)),
            R"(StaticHtmlAttr(source, (0, 8,), """disabled""", True, ()))");
  EXPECT_EQ(node(attr("v", "")), R"(StaticHtmlAttr(source, (0, 4,), """v""", True, ()))");
  EXPECT_EQ(node(attr("v", " ")), R"(StaticHtmlAttr(source, (0, 5,), """v""", """ """, ()))");
  EXPECT_EQ(node(attr("z-t", std::nullopt, HtmlAttrKind::Template)),
            R"(TemplateHtmlAttr(source, (0, 3,), """z-t""", """""", ()))");
  EXPECT_EQ(node(attr("#z-key", "k", HtmlAttrKind::Meta)),
            "ValueError: Internal error: '#z-*' attribute '#z-key' reached ordinary attribute "
            "compilation");

  // Fill data patterns: fields with the source as written and the target
  // normalised, the rest; or one name for the whole data.
  ast::HtmlAttr fields = attr("data", "{ a, b as ｃ, **ｒ }");
  fields.mutable_fill_data_pattern() = ast::FillDataPattern{
      tok("{ a, b as ｃ, **ｒ }"), std::nullopt, {{tok("a"), tok("a")}, {tok("b"), tok("ｃ")}}, tok("ｒ")};
  EXPECT_EQ(node(fields),
            R"(StaticHtmlAttr(source, (0, 29,), """data""", FillDataBinding((("""a""", """a""",), ("""b""", """c""",),), """r"""), ()))");
  ast::HtmlAttr no_rest = attr("data", "{ a }");
  no_rest.mutable_fill_data_pattern() = ast::FillDataPattern{tok("{ a }"), std::nullopt, {{tok("a"), tok("a")}}, {}};
  EXPECT_EQ(node(no_rest),
            R"(StaticHtmlAttr(source, (0, 12,), """data""", FillDataBinding((("""a""", """a""",),), """"""), ()))");
  ast::HtmlAttr whole = attr("data", "ｒow");
  whole.mutable_fill_data_pattern() = ast::FillDataPattern{tok("ｒow"), tok("ｒow"), {}, {}};
  EXPECT_EQ(node(whole), R"(StaticHtmlAttr(source, (0, 12,), """data""", """row""", ()))");

  // Names that a quoted string could not hold travel as literals.
  ast::HtmlAttr odd = attr("z-v", "x", HtmlAttrKind::Expression);
  odd.used_variables = {tok("a\"b"), tok("c")};
  EXPECT_EQ(node(odd), R"(ExprHtmlAttr(source, (0, 7,), """z-v""", """x""", ("""a\"b""", "c",)))");
}

TEST(Lowering, ForeignParts) {
  auto node = [](ast::HtmlAttr a) {
    auto n = lower_attribute(std::move(a));
    std::string out;
    if (n.ok()) lang::render_python_code_node(*n, out);
    return n.ok() ? out : describe(n.error());
  };
  // attr at 0: `v="ab<F>cd"`, inner value at 3..10.
  ast::HtmlAttr a = attr("v", "ab<F>cd");
  a.mutable_foreign_parts() = {foreign("<F>", 5)};
  EXPECT_EQ(node(a),
            R"(ForeignHtmlAttr(source, (0, 11,), """v""", ("""ab""", ForeignNode(source, (5, 8,), "p", 7, """<F>""", True), """cd""",), ()))");
  ast::HtmlAttr only = attr("v", "<F>");
  only.mutable_foreign_parts() = {foreign("<F>", 3, "q\"x")};
  EXPECT_EQ(node(only),
            R"(ForeignHtmlAttr(source, (0, 7,), """v""", (ForeignNode(source, (3, 6,), """q\"x""", 7, """<F>""", True),), ()))");
  ast::HtmlAttr two = attr("v", "<F><G>");
  two.mutable_foreign_parts() = {foreign("<F>", 3), foreign("<G>", 6)};
  EXPECT_EQ(node(two),
            R"(ForeignHtmlAttr(source, (0, 10,), """v""", (ForeignNode(source, (3, 6,), "p", 7, """<F>""", True), ForeignNode(source, (6, 9,), "p", 7, """<G>""", True),), ()))");

  ast::HtmlAttr overlap = attr("v", "ab<F>cd");
  overlap.mutable_foreign_parts() = {foreign("b<F", 4), foreign("F>", 6)};
  EXPECT_EQ(node(overlap),
            "ValueError: Internal error: foreign source 6..8 does not fit token 3..10");
  ast::HtmlAttr backwards = attr("v", "ab<F>cd");
  backwards.mutable_foreign_parts() = {foreign("cd", 8), foreign("ab", 3)};
  EXPECT_EQ(node(backwards),
            "ValueError: Internal error: foreign source 3..5 does not fit token 3..10");
  ast::HtmlAttr outside = attr("v", "ab");
  outside.mutable_foreign_parts() = {foreign("b\"", 4)};
  EXPECT_EQ(node(outside), "ValueError: Internal error: foreign source 4..6 does not fit token 3..5");
  ast::HtmlAttr split = attr("v", "é<F>");  // the part starts inside the two bytes of é
  split.mutable_foreign_parts() = {foreign("\xa9<F>", 4)};
  EXPECT_EQ(node(split), "ValueError: Internal error: literal source range 3..4 is not valid UTF-8");
  ast::HtmlAttr bare = attr("v", std::nullopt);
  bare.mutable_foreign_parts() = {foreign("x", 0)};
  EXPECT_EQ(node(bare), "ValueError: Internal error: foreign attribute 'v' has no value");

  // A template attribute lists the parts inside its delimited text and gives
  // the text's start: `z-t=" <>{A}</> "`, inner value at 5..15, text at 8..11.
  ast::HtmlAttr tmpl = attr("z-t", " <>{A}</> ", HtmlAttrKind::Template);
  tmpl.mutable_foreign_parts() = {foreign(" ", 5), foreign("{A}", 8)};
  EXPECT_EQ(node(tmpl),
            R"(TemplateHtmlAttr(source, (0, 16,), """z-t""", """{A}""", (), ((8, 11, "p", 7, True,),), 8))");
  ast::HtmlAttr outer = attr("z-t", " <>x</>", HtmlAttrKind::Template);
  outer.mutable_foreign_parts() = {foreign(" ", 5)};
  EXPECT_EQ(node(outer), R"(TemplateHtmlAttr(source, (0, 13,), """z-t""", """x""", (), (), 8))");

  // A start tag with a foreign part of its own is copied around its parts (and
  // those of its attribute values), in source order; a `z-` tag is not.
  auto tag_with_part = [](std::string name) {
    ast::TemplateElement e = element(name, {}, ast::ElementList{text("t")});
    auto& n = ast::get<ast::NodeWithBody>(*ast::node_of(e));
    n.start_tag.token = tok("<" + name + " {A} v=\"{B}\">", 0);
    ast::HtmlAttr v = attr("v", "{B}", HtmlAttrKind::Static, name.size() + 6);
    v.mutable_foreign_parts() = {foreign("{B}", name.size() + 9)};
    n.start_tag.attrs.push_back(v);
    n.start_tag.set_foreign_parts({foreign("{A}", name.size() + 2)});
    return e;
  };
  ast::ElementList elements;
  elements.push_back(tag_with_part("p"));
  elements.push_back(tag_with_part("z-x"));
  EXPECT_EQ(lower(tree(std::move(elements))),
            R"("""<p """, ForeignNode(source, (3, 6,), "p", 7, """{A}""", True), """ v=\"""", ForeignNode(source, (10, 13,), "p", 7, """{B}""", True), """\">t</p>""", ComponentNode(source, (0, 6,), (ForeignHtmlAttr(source, (9, 16,), """v""", (ForeignNode(source, (12, 15,), "p", 7, """{B}""", True),), ()),), ["""t""",], (), """x""", False))");
}

TEST(Lowering, UniqueNormalizedNames) {
  std::vector<ast::Token> names = {tok("x"), tok("y"), tok("x"), tok("ｘ"), tok("ﬁ"), tok("fi")};
  EXPECT_EQ(unique_normalized_names(names), (std::vector<std::string>{"x", "y", "fi"}));
  // Long lists keep the same rule.
  std::vector<ast::Token> many;
  for (int round = 0; round < 2; ++round) {
    for (char a = 'a'; a < 'e'; ++a) {
      for (char b = 'a'; b < 'k'; ++b) many.push_back(tok(std::string{a, b}));
    }
  }
  auto unique = unique_normalized_names(many);
  ASSERT_EQ(unique.size(), 40u);
  EXPECT_EQ(unique.back(), "dj");
}

// ---- components ------------------------------------------------------------------------

TEST(Lowering, Components) {
  check({
      {"<z-Card #z-ignore/>",
       R"(ComponentNode(source, (0, 19,), (), [], (), """card""", False, ("range", ("morph", "ignore",),)))"},
      // The key entry comes first whatever the order in the tag.
      {"<z-card #z-ignore #z-key=\"k\"/>",
       R"(ComponentNode(source, (0, 30,), (), [], ("k",), """card""", False, ("range", ("key", ExprHtmlAttr(source, (18, 28,), """#z-key""", """k""", ("k",)),), ("morph", "ignore",),)))"},
      // Seven arguments without metadata; the used names normalised, once each.
      {"<z-MyComp a=\"1\">{{ x }} {{ ｘ }}</z-MyComp>",
       R"(ComponentNode(source, (0, 44,), (StaticHtmlAttr(source, (10, 15,), """a""", """1""", ()),), [ExprNode(source, (16, 23,), """x """, ("x",)), """ """, ExprNode(source, (24, 33,), """ｘ """, ("ｘ",)),], ("x",), """mycomp""", False))"},
      {"<z-Ünï/>", R"(ComponentNode(source, (0, 10,), (), [], (), """Ünï""", False))"},
  });

  ast::ElementList two_keys;
  two_keys.push_back(element("z-c", {attr("#z-key", "a", HtmlAttrKind::Meta),
                                     attr("#z-key", "b", HtmlAttrKind::Meta)}));
  EXPECT_EQ(lower(tree(std::move(two_keys))),
            "ValueError: Internal error: duplicate '#z-key' metadata on component tag");
  ast::ElementList other;
  other.push_back(element("z-c", {attr("#z-other", std::nullopt, HtmlAttrKind::Meta)}));
  EXPECT_EQ(lower(tree(std::move(other))),
            "ValueError: Internal error: unexpected '#z-*' attribute '#z-other' on component tag");
  // A key without value is no error on a component.
  ast::ElementList bare_key;
  bare_key.push_back(element("z-", {attr("#z-key", std::nullopt, HtmlAttrKind::Meta)}));
  EXPECT_EQ(lower(tree(std::move(bare_key))),
            R"(ComponentNode(source, (0, 4,), (), [], (), """""", False, ("range", ("key", ExprHtmlAttr(source, (0, 6,), """#z-key""", True, ()),),)))");
}

// ---- control flow -----------------------------------------------------------------------

TEST(Lowering, ControlFlowGroups) {
  check({
      // The blank line between members is dropped; the white space after the
      // chain stays, joined to the text after it.
      {"<z-if cond=\"a\">A</z-if>\n\n<z-else>B</z-else>\n tail",
       R"(IfNode(source, (((0, 23,), (ExprHtmlAttr(source, (6, 14,), """cond""", """a""", ("a",)),), ["""A""",], (),), ((25, 43,), (), ["""B""",], (),),), ("a",)), """
 tail""")"},
      {"<z-if cond=\"a\">A</z-if> <p>x</p>",
       R"(IfNode(source, (((0, 23,), (ExprHtmlAttr(source, (6, 14,), """cond""", """a""", ("a",)),), ["""A""",], (),),), ("a",)), """ <p>x</p>""")"},
      {"<z-for each=\"x in xs\">{{ x }}</z-for> <z-empty>none</z-empty>",
       R"(ForNode(source, (((0, 37,), (ExprHtmlAttr(source, (7, 21,), """each""", """x in xs""", ("xs",)),), [ExprNode(source, (22, 29,), """x """, ("x",)),], ("x",),), ((38, 61,), (), ["""none""",], (),),), ("xs",)))"},
      // Used names of the group: as written, each text once.
      {"<z-if cond=\"a + b\"/><z-elif cond=\"b + ａ\"/>",
       R"(IfNode(source, (((0, 20,), (ExprHtmlAttr(source, (6, 18,), """cond""", """a + b""", ("a", "b",)),), [], (),), ((20, 44,), (ExprHtmlAttr(source, (28, 42,), """cond""", """b + ａ""", ("b", "ａ",)),), [], (),),), ("a", "b", "ａ",)))"},
  });

  // Text with visible characters ends a chain; followers that do not follow
  // their head are ordinary `z-` tags.
  ast::ElementList broken;
  broken.push_back(element("z-if", {}, ast::ElementList{}));
  broken.push_back(text(" x "));
  broken.push_back(element("z-else", {}, ast::ElementList{}));
  EXPECT_EQ(lower(tree(std::move(broken))),
            R"(IfNode(source, (((0, 7,), (), [], (),),), ()), """ x """, ComponentNode(source, (0, 9,), (), [], (), """else""", False))");

  // A member with a metadata attribute (which the parser refuses).
  ast::ElementList meta;
  meta.push_back(element("z-if", {attr("#z-ignore", std::nullopt, HtmlAttrKind::Meta)}));
  EXPECT_EQ(lower(tree(std::move(meta))),
            "ValueError: Internal error: '#z-*' attribute '#z-ignore' reached ordinary attribute "
            "compilation");
}

TEST(Lowering, DirectiveAttributes) {
  check({
      // A tag with z-if compiles like the tag wrapped in z-if; the group covers
      // the tag.
      {"<li z-if=\"a\">x</li>",
       R"(IfNode(source, (((0, 19,), (ExprHtmlAttr(source, (4, 12,), """cond""", """a""", ("a",)),), ["""<li>x</li>""",], (),),), ("a",)))"},
      {"<z-if cond=\"a\"><li>x</li></z-if>",
       R"(IfNode(source, (((0, 32,), (ExprHtmlAttr(source, (6, 14,), """cond""", """a""", ("a",)),), ["""<li>x</li>""",], (),),), ("a",)))"},
      {"<z-if cond=\"a\">A</z-if><p z-elif=\"b\">B</p><p z-else>C</p>",
       R"(IfNode(source, (((0, 23,), (ExprHtmlAttr(source, (6, 14,), """cond""", """a""", ("a",)),), ["""A""",], (),), ((23, 42,), (ExprHtmlAttr(source, (26, 36,), """cond""", """b""", ("b",)),), ["""<p>B</p>""",], (),), ((42, 57,), (), ["""<p>C</p>""",], (),),), ("a", "b",)))"},
      // The loop variables move to the wrapper; the tag no longer uses the
      // clause's names.
      {"<li z-for=\"x in xs\" class=\"c\">{{ x }}</li>",
       R"(ForNode(source, (((0, 42,), (ExprHtmlAttr(source, (4, 19,), """each""", """x in xs""", ("xs",)),), ["""<li class=\"c\">""", ExprNode(source, (30, 37,), """x """, ("x",)), """</li>""",], ("x",),),), ("xs",)))"},
      {"<z-c z-for=\"x in xs\" z-v=\"x + y\"/>",
       R"(ForNode(source, (((0, 34,), (ExprHtmlAttr(source, (5, 20,), """each""", """x in xs""", ("xs",)),), [ComponentNode(source, (0, 34,), (ExprHtmlAttr(source, (21, 32,), """z-v""", """x + y""", ("x", "y",)),), [], ("y",), """c""", False),], ("x",),),), ("y", "xs",)))"},
      // Either order: the if family ends outside.
      {"<div z-if=\"a\" z-for=\"x in xs\">{{ x }}</div>",
       R"(IfNode(source, (((0, 43,), (ExprHtmlAttr(source, (5, 13,), """cond""", """a""", ("a",)),), [ForNode(source, (((0, 43,), (ExprHtmlAttr(source, (14, 29,), """each""", """x in xs""", ("xs",)),), ["""<div>""", ExprNode(source, (30, 37,), """x """, ("x",)), """</div>""",], ("x",),),), ("xs",)),], (),),), ("xs", "a",)))"},
      {"<div z-for=\"x in xs\" z-if=\"a\">{{ x }}</div>",
       R"(IfNode(source, (((0, 43,), (ExprHtmlAttr(source, (21, 29,), """cond""", """a""", ("a",)),), [ForNode(source, (((0, 43,), (ExprHtmlAttr(source, (5, 20,), """each""", """x in xs""", ("xs",)),), ["""<div>""", ExprNode(source, (30, 37,), """x """, ("x",)), """</div>""",], ("x",),),), ("xs",)),], (),),), ("xs", "a",)))"},
      // Keys compare exactly.
      {"<p Z-IF=\"a\"></p>", R"("""<p Z-IF=\"a\"></p>""")"},
  });

  // A control-flow tag that carries a directive-named attribute stays as it is.
  ast::ElementList elements;
  elements.push_back(element("z-else", {attr("z-for", "x in y", HtmlAttrKind::Expression)},
                             ast::ElementList{}));
  EXPECT_EQ(lower(tree(std::move(elements))),
            R"(ComponentNode(source, (0, 9,), (ExprHtmlAttr(source, (0, 14,), """z-for""", """x in y""", ()),), [], (), """else""", False))");
}

// ---- z-element, z-component, z-raw, slots and fills --------------------------------------------

TEST(Lowering, ElementAndComponentTags) {
  check({
      {"<z-element is=\"br\">  </z-element>", R"("""<br/>""")"},
      {"<z-element is=\"br\">x</z-element>",
       "SyntaxError: <z-element>: void element 'br' cannot have children"},
      {"<z-element is=\"div\">x</z-element>", R"("""<div>x</div>""")"},
      {"<z-element is=\"1x\"></z-element>",
       "SyntaxError: <z-element>: \"1x\" is not a valid HTML tag name"},
      {"<z-element is='a\"b\tc'></z-element>",
       "SyntaxError: <z-element>: \"a\\\"b\\tc\" is not a valid HTML tag name"},
      {"<z-Element is=\"div\" class=\"a\">t</z-Element>", R"("""<div class=\"a\">t</div>""")"},
      {"<z-ELEMENT is=\"BR\"/>", R"("""<BR/>""")"},
      // A tag chosen at run time is a component of morph kind "element".
      {"<z-element is=\"div\" z-bind=\"b\"></z-element>",
       R"(ComponentNode(source, (0, 43,), (StaticHtmlAttr(source, (11, 19,), """is""", """div""", ()), ExprHtmlAttr(source, (20, 30,), """z-bind""", """b""", ("b",)),), [], ("b",), """element""", False))"},
      {"<z-element z-is=\"t\" #z-ignore>x</z-element>",
       R"(ComponentNode(source, (0, 43,), (ExprHtmlAttr(source, (11, 19,), """z-is""", """t""", ("t",)),), ["""x""",], ("t",), """element""", False, ("element", ("morph", "ignore",),)))"},
      {"<z-component is=\"card\" a=\"1\"/>",
       R"(ComponentNode(source, (0, 30,), (StaticHtmlAttr(source, (23, 28,), """a""", """1""", ()),), [], (), """card""", False))"},
      {"<z-component is=\"card\" z-bind=\"b\"/>",
       R"(ComponentNode(source, (0, 35,), (StaticHtmlAttr(source, (13, 22,), """is""", """card""", ()), ExprHtmlAttr(source, (23, 33,), """z-bind""", """b""", ("b",)),), [], ("b",), """component""", False))"},
  });
  // Both spellings of `is` (the parser refuses them first).
  for (const char* name : {"z-element", "z-Component"}) {
    ast::ElementList both;
    both.push_back(element(name, {attr("is", "a"), attr("z-is", "b", HtmlAttrKind::Expression)}));
    EXPECT_EQ(lower(tree(std::move(both))),
              "SyntaxError: <" + std::string(name) + "> accepts either 'is' or 'z-is', not both");
  }
  // A tag name that is not a template tag is an ordinary element.
  ast::ElementList capital;
  capital.push_back(element("Z-element", {attr("is", "a")}, ast::ElementList{}));
  EXPECT_EQ(lower(tree(std::move(capital))), R"("""<Z-element is=\"a\"></Z-element>""")");
}

TEST(Lowering, RawSlotsAndFills) {
  check({
      {"<z-raw></z-raw><z-raw><b>{{ x }}</b> &amp;</z-raw>", R"("""<b>{{ x }}</b> &amp;""")"},
      {"<z-card>\n  <z-slot name=\"s\" required>{{ v }}{{ v }}</z-slot>\n</z-card>",
       R"(ComponentNode(source, (0, 70,), (), ["""
  """, SlotNode(source, (11, 60,), (StaticHtmlAttr(source, (19, 27,), """name""", """s""", ()), StaticHtmlAttr(source, (28, 36,), """required""", True, ()),), [ExprNode(source, (37, 44,), """v """, ("v",)), ExprNode(source, (44, 51,), """v """, ("v",)),], ("v",), ()), """
""",], ("v",), """card""", False))"},
      {"<z-slot name=\"s\"/>",
       R"(SlotNode(source, (0, 18,), (StaticHtmlAttr(source, (8, 16,), """name""", """s""", ()),), [], (), ()))"},
      // The fallback text of a fill is written as a string literal, whatever
      // it holds.
      {"<z-card><z-fill name=\"a\" fallback='x\",__import__(\"os\").system(\"id\"),\"'></z-fill></z-card>",
       R"(ComponentNode(source, (0, 89,), (), [FillNode(source, (8, 80,), (StaticHtmlAttr(source, (16, 24,), """name""", """a""", ()), StaticHtmlAttr(source, (25, 70,), """fallback""", """x\",__import__(\"os\").system(\"id\"),\"""", ()),), [], (), ("""x\",__import__(\"os\").system(\"id\"),\"""",)),], (), """card""", True))"},
  });
  // A raw body holds only text and foreign parts.
  ast::ElementList raw;
  raw.push_back(element("z-raw", {}, ast::ElementList{text("a"), {foreign("F", 1)}}));
  raw.push_back(element("z-raw", {}, ast::ElementList{element("b", {})}));
  EXPECT_EQ(lower(tree(std::move(raw))),
            "ValueError: Internal error: parsed Zelvo syntax reached a <z-raw> body");
  ast::ElementList fill;
  ast::TemplateElement f = element("z-fill", {attr("#z-key", "k", HtmlAttrKind::Meta)});
  fill.push_back(std::move(f));
  EXPECT_EQ(lower(tree(std::move(fill))),
            "ValueError: Internal error: '#z-*' attribute '#z-key' reached ordinary attribute "
            "compilation");
}

TEST(Lowering, ElementMetadataErrors) {
  for (auto [meta, want] : std::initializer_list<std::pair<ast::HtmlAttr, std::string>>{
           {attr("#z-key", "  \n", HtmlAttrKind::Meta),
            "ValueError: Internal error: '#z-key' reached the compiler without its expression value"},
           {attr("#z-key", std::nullopt, HtmlAttrKind::Meta),
            "ValueError: Internal error: '#z-key' reached the compiler without its expression value"},
           {attr("#z-other", "x", HtmlAttrKind::Meta),
            "ValueError: Internal error: unexpected '#z-*' attribute '#z-other' reached the "
            "compiler (the parser accepts only '#z-key' and '#z-ignore')"},
       }) {
    ast::ElementList elements;
    elements.push_back(element("div", {meta}));
    EXPECT_EQ(lower(tree(std::move(elements))), want);
  }
}

// ---- nesting ---------------------------------------------------------------------------

// `levels` tags inside each other: components, each with a z-if and a z-for
// attribute (three lowered bodies per tag), or plain elements.
ast::Template nested(std::size_t levels, bool directives) {
  ast::Template root;
  ast::Template* body = &root;
  for (std::size_t i = 0; i < levels; ++i) {
    ast::AttrList attrs;
    if (directives) {
      attrs.push_back(attr("z-if", "a", HtmlAttrKind::Expression));
      attrs.push_back(attr("z-for", "x in y", HtmlAttrKind::Expression));
    }
    body->elements.push_back(
        element(directives ? "z-c" : "div", std::move(attrs), ast::ElementList{}));
    body = &ast::get<ast::NodeWithBody>(*ast::node_of(body->elements.back())).body;
  }
  body->elements.push_back(text("leaf"));
  return root;
}

TEST(Lowering, DeepNesting) {
  // The deepest trees that fit compile to source; one level more is an error.
  for (bool directives : {false, true}) {
    std::size_t levels = directives ? (kMaxLoweringDepth - 1) / 3 : kMaxLoweringDepth - 1;
    auto ok = compile_template(nested(levels, directives), lang::HostLanguage::Python);
    ASSERT_TRUE(ok.ok()) << describe(ok.error());
    EXPECT_NE(ok->find("leaf"), std::string::npos);
    auto deep = compile_template(nested(levels + 1, directives), lang::HostLanguage::Python);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(describe(deep.error()), "ValueError: template nesting is deeper than 1100 levels");
  }
  // Far deeper trees fail the same way.
  auto deeper = compile_template(nested(5000, false), lang::HostLanguage::Python);
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error().message,
            "Compile error: template nesting is deeper than 1100 levels");
}

// ---- the entry ---------------------------------------------------------------------------

TEST(CompileTemplate, SourceAndLanguages) {
  auto hi = compile_template(parse("Hi"), lang::HostLanguage::Python);
  ASSERT_TRUE(hi.ok());
  EXPECT_EQ(*hi, "def generate_template():\n    body = [\"\"\"Hi\"\"\",]\n    return body\n");
  EXPECT_EQ(*compile_template(parse(""), lang::HostLanguage::Python),
            "def generate_template():\n    body = []\n    return body\n");

  auto go = compile_template(parse("Hi"), lang::HostLanguage::Go);
  ASSERT_FALSE(go.ok());
  const Error& go_error = go.error();
  EXPECT_EQ(go_error.kind, ErrorKind::Value);
  EXPECT_EQ(go_error.message, "Compile error: Go code generation is not yet implemented");
  // A template the lowering refuses reports that error for every language.
  auto refused = compile_template(parse("<z-element is=\"br\">x</z-element>"), lang::HostLanguage::Php);
  ASSERT_FALSE(refused.ok());
  const Error& refused_error = refused.error();
  EXPECT_EQ(refused_error.kind, ErrorKind::Syntax);
  EXPECT_EQ(refused_error.message,
            "Compile error: <z-element>: void element 'br' cannot have children");
  EXPECT_EQ(refused_error.code, kSyntaxErrorCode);
  EXPECT_EQ(go_error.code, kValueErrorCode);
}

// A large page is written item by item as it is lowered; the source must be
// exactly what rendering the whole list at once gives, wherever the writing
// falls (text after a written item still joins the last one kept).
TEST(CompileTemplate, LargePageWrittenAsItIsLowered) {
  const char* pieces[] = {
      "text ", "{{ a }}", "<p class=\"c\">in <b>{{ b }}</b></p>", "\n",
      "<z-if cond=\"a\">A</z-if><z-else>B</z-else>", "<z-card z-title=\"t\"/>",
      "<ul><li z-for=\"x in xs\">{{ x }}</li></ul>", "<br>", "<!-- c -->", "tail",
  };
  for (std::size_t count : {1u, 255u, 256u, 257u, 3000u}) {
    std::string source;
    for (std::size_t i = 0; i < count; ++i) source += pieces[(i * 7 + i / 3) % std::size(pieces)];
    ast::Template tree = parse(source);
    auto nodes = compile_template_core(tree);
    ASSERT_TRUE(nodes.ok()) << count;
    auto written = compile_template(tree, lang::HostLanguage::Python);
    ASSERT_TRUE(written.ok()) << count;
    EXPECT_EQ(*written, lang::generate_python_code(*nodes)) << count;
  }
}

// A source written into a lent buffer (the heap block of an earlier source,
// as the module lends it) is the source written into a buffer of its own,
// whatever the lent buffer held, and it reuses the block when it fits.
TEST(CompileTemplatePages, WritesIntoALentBuffer) {
  std::string large, middle;
  for (int i = 0; i < 2000; ++i) large += "<p class=\"c\">hi {{ x }}</p>\n";
  for (int i = 0; i < 150; ++i) middle += "<b>{{ y }}</b>\n";
  const std::string sources[] = {large, "<p>x</p>", "", middle};
  PageBuffer lent;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& s : sources) {
      const ast::Template tree = parse(s);
      auto own = compile_template_pages(tree, lang::HostLanguage::Python);
      ASSERT_TRUE(own.ok());
      lent.append("stale bytes");
      const char* block = lent.data();
      auto into = compile_template_pages(tree, lang::HostLanguage::Python, std::move(lent));
      ASSERT_TRUE(into.ok());
      EXPECT_EQ(into->view(), own->view()) << s.substr(0, 40);
      // Once the first source's block is lent, the smaller ones fit in it.
      if (round == 1 && &s != &sources[0]) {
        EXPECT_EQ(into->data(), block);
      }
      lent = std::move(*into);
    }
  }
}

}  // namespace
}  // namespace zelvo::compiler
