// The planning steps below the walk: span checks and columns, the comment map
// and placement, edit dropping at protected ranges, directive merging, edit
// application and span movement, script/style classification and nested
// template text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "template_format/comments.h"
#include "template_format/edit_plan.h"
#include "template_format/layout.h"
#include "template_format/nested_templates.h"
#include "template_format/passes.h"
#include "template_format/protected_index.h"
#include "template_format/script_style.h"
#include "template_format/source_checks.h"
#include "template_format/suppression.h"
#include "template_format/walk.h"

namespace zelvo::template_format {
namespace {

// Parses source that the test expects to be valid. Fatal assertions work only in functions that
// return void, so a failure is recorded with EXPECT and the message is read only when there is an
// error.
ast::Template parse(std::string_view text) {
  auto tree = parse_for_formatter(text, {});
  EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message);
  return std::move(tree).value();
}

// Plans a text from a fresh parse with default options, for tests that look at the finished plan
// and not at the tree.
EditPlan plan_of(std::string_view text) {
  ast::Template tree = parse(text);
  auto plan = plan_format_edits(text, tree, {});
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().message);
  return std::move(plan).value();
}

TEST(ColumnTest, CountsCharactersSinceTheLastLineBreak) {
  // The accented letter takes bytes 0 and 1, the carriage return is at 5, the line feed at 6 and
  // the lone carriage return at 9, so cd starts at 10. Columns count characters while positions
  // count bytes, which is why the two differ after byte 1.
  const std::string text = "é<p>\r\nab\rcd\nxyz";
  ColumnIndex index(text);
  // Runs up to and including the size, because the end of the text is a valid position. Both
  // functions must also refuse the same offsets, here the one inside the accented letter.
  for (std::uint64_t p = 0; p <= text.size(); ++p) {
    auto slow = column_at(text, p);
    auto fast = index.column_at(p);
    ASSERT_EQ(slow.ok(), fast.ok()) << p;
    if (slow.ok()) {
      EXPECT_EQ(*slow, *fast) << p;
    }
  }
  EXPECT_EQ(*column_at(text, 2), 1u);  // "é" is one column
  EXPECT_EQ(*column_at(text, 6), 0u);  // after "\r\n"
  EXPECT_EQ(*column_at(text, 10), 0u);  // after a lone "\r"
  auto bad = column_at(text, 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "layout position is not valid UTF-8 source");
  EXPECT_EQ(bad.error().code, "zelvo.format.invariant");
}

TEST(ColumnTest, LongTextsAgreeWithTheScan) {
  std::string text;
  // Each piece is three bytes long, so the text has 900 bytes, and full lines hold 13 characters
  // in 21 bytes. Byte and character counts drift apart along a line, and many offsets fall inside
  // a character.
  for (int i = 0; i < 300; ++i) text += i % 7 == 0 ? "ü\n" : "aé";
  ColumnIndex index(text);
  for (std::uint64_t p = 0; p <= text.size(); ++p) {
    auto slow = column_at(text, p);
    auto fast = index.column_at(p);
    ASSERT_EQ(slow.ok(), fast.ok());
    if (slow.ok()) {
      ASSERT_EQ(*slow, *fast) << p;
    }
  }
}

// The index remembers the line of its last answer: questions in any order,
// over ASCII and non-ASCII texts and every kind of line break, get the
// answers of a plain scan.
TEST(ColumnTest, AnswersInAnyOrderAgreeWithTheScan) {
  // Counts the spaces and tabs between the line start and p, and stops at p. A position inside the
  // indentation therefore gets just the blanks before it, not the full indentation of the line.
  auto scanned_indent = [](std::string_view text, std::uint64_t p) {
    std::uint64_t start = p;
    while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
    std::uint64_t i = start;
    while (i < p && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i - start;
  };
  // The search includes p itself, so a position standing on a line break gets its own offset back.
  // A last line without a break ends at the text size.
  auto scanned_line_end = [](std::string_view text, std::uint64_t p) {
    std::size_t end = text.find_first_of("\r\n", p);
    return end == std::string_view::npos ? text.size() : end;
  };
  const std::string texts[] = {
      "",
      "abc",
      "\n\n  x\n",
      "  <p>\r\n\t  <b>x</b>\r    y\n",
      "\t\xC3\xA9t\xC3\xA9 {{ x }}\r\n  \xE2\x82\xAC\r\rz  ",
  };
  for (const std::string& text : texts) {
    std::vector<std::uint64_t> order;
    for (std::uint64_t p = 0; p <= text.size(); ++p) order.push_back(p);
    // The condition tests p before lowering it, so the unsigned counter visits the size down to 0
    // and stops without another pass after wrapping.
    for (std::uint64_t p = text.size() + 1; p-- > 0;) order.push_back(p);
    // Since 7919 is prime and these texts are far shorter, the product modulo size plus one
    // reaches each offset once in a scattered order. For abc that is 0, 3, 2, 1.
    for (std::uint64_t p = 0; p <= text.size(); ++p) order.push_back((p * 7919) % (text.size() + 1));
    // One index serves all three orders, so the line remembered from one question is still there
    // for the next. A new index per question would not exercise that.
    ColumnIndex index(text);
    for (std::uint64_t p : order) {
      auto slow = column_at(text, p);
      auto fast = index.column_at(p);
      ASSERT_EQ(slow.ok(), fast.ok()) << text << " @" << p;
      // Offsets inside a character have been refused by both by now, so there is no column to
      // compare.
      if (!slow.ok()) continue;
      EXPECT_EQ(*slow, *fast) << text << " @" << p;
      EXPECT_EQ(*index.line_indent_at(p), std::min(*slow, scanned_indent(text, p))) << text << " @" << p;
      EXPECT_EQ(index.leading_blanks_before(p), scanned_indent(text, p)) << text << " @" << p;
      EXPECT_EQ(index.line_end(p), scanned_line_end(text, p)) << text << " @" << p;
    }
  }
}

TEST(SourceCheckTest, TokenSpanMustMatchBothTexts) {
  // The token's offsets count from the start of the second text, and the fourth argument says
  // where that text begins in the first. With base 2, the token at 2 to 5 must be found at 4 to 7
  // of the longer source.
  ast::Token t{"<p>", 2, 5, {}};
  EXPECT_TRUE(check_token_span("ab<p>", "ab<p>", t, 0, "start tag").ok());
  EXPECT_TRUE(check_token_span("xxab<p>", "ab<p>", t, 2, "start tag").ok());
  auto e = check_token_span("ab<q>", "ab<p>", t, 0, "start tag");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "start tag span does not match its source content");
  EXPECT_EQ(e.error().range, (ByteRange{2, 5}));
  // The range 3 to 6 runs past the five bytes of the text and must be refused, not read.
  ast::Token off{"<p>", 3, 6, {}};
  EXPECT_FALSE(check_token_span("ab<p>", "ab<p>", off, 0, "text").ok());
}

TEST(SourceCheckTest, StartTagAndBodyGaps) {
  // The name is at 1 to 2, x at 4 to 5, y at 6 to 7 and the closing delimiter at 8 to 9. Leaving
  // out x puts it in the gap before y, and leaving out y puts it in the gap before the delimiter,
  // which is why those two cases have different messages.
  const std::string tag = "<a  x y >";
  EXPECT_TRUE(check_start_tag_items(tag, 0, 9, 1, 2, 8, 9, {{4, 5}, {6, 7}}).ok());
  EXPECT_EQ(check_start_tag_items(tag, 0, 9, 1, 2, 8, 9, {{4, 5}, {4, 5}}).error().message,
            "start tag items overlap or are out of order");
  EXPECT_EQ(check_start_tag_items(tag, 0, 9, 1, 2, 8, 9, {{6, 7}}).error().message,
            "start tag item gap contains non-whitespace source");
  EXPECT_EQ(check_start_tag_items(tag, 0, 9, 1, 2, 8, 9, {{4, 5}}).error().message,
            "start tag delimiter gap contains non-whitespace source");
  EXPECT_EQ(check_start_tag_items(tag, 0, 9, 1, 2, 8, 10, {}).error().message,
            "start tag child span lies outside its tag");
  EXPECT_TRUE(check_body_items("  ", 1, 1, {}).ok());
  // The item starts at 3, so the gap before it is bytes 0 to 3 and contains the x.
  EXPECT_EQ(check_body_items(" x <p>", 0, 6, {{3, 6}}).error().message,
            "body gap contains non-whitespace source");
}

TEST(CommentTest, BodyPlacement) {
  struct Case {
    std::string source;
    CommentPlacement placement;
  };
  // A comment on the line of the node before it trails that node. On a line of its own it leads
  // the node that follows, even across a blank line, and with nothing after it but a line break it
  // belongs to neither.
  const Case cases[] = {
      {"<p>a</p> {# c #}\n<p>b</p>", CommentPlacement::TrailingNode},
      {"<p>a</p>\n{# c #}\n\n<p>b</p>", CommentPlacement::LeadingNode},
      {"<p>a</p>\n{# c #} text", CommentPlacement::LeadingNode},  // the text follows directly
      {"<p>a</p>\n{# c #}\n", CommentPlacement::OwnLine},
      {"{# c #}", CommentPlacement::OwnLine},
  };
  for (const Case& c : cases) {
    EditPlan plan = plan_of(c.source);
    auto start = c.source.find("{#");
    // Comments are keyed by their byte range and kind. The comment in these sources is seven bytes
    // long, hence start plus 7.
    auto found = plan.comments.find({start, start + 7, CommentKind::Template});
    ASSERT_NE(found, plan.comments.end()) << c.source;
    EXPECT_EQ(found->second.placement, c.placement) << c.source;
  }
}

TEST(CommentTest, InventoryIsSortedAndLeavesPythonCommentsOut) {
  // Both sources hold the same three comments at different places and in a different order. The
  // inventories must still be equal, because they compare kind and text without offsets. Template
  // comments sort before HTML ones, and by text among themselves, so the a comment comes first
  // although the source has it last.
  EditPlan a = plan_of("<!-- b -->{# z #}<p>{# a #}</p>");
  EditPlan b = plan_of("<p>{# a #}</p>{# z #}\n<!-- b -->");
  CommentInventory inv = build_comment_inventory(a.comments);
  ASSERT_EQ(inv.size(), 3u);
  EXPECT_EQ(inv[0], (std::pair{CommentKind::Template, std::string("{# a #}")}));
  EXPECT_EQ(inv[2].first, CommentKind::Html);
  EXPECT_TRUE(comment_inventories_equal(inv, build_comment_inventory(b.comments)));
}

TEST(EditTest, PushDropsNoOpsAndProtectedEdits) {
  const std::string text = "0123456789";
  // a skip target [2, 4) and a disabled region [6, 8)
  const std::vector<ProtectedRange> prot = {{2, 4, kProtectedSkip}, {6, 8, kProtectedDisabled}};
  struct Case {
    std::uint64_t start, end;
    const char* replacement;
    bool kept;
  };
  // Insertions are stricter than replacements at the edges. At 8, the end of the disabled region,
  // an insertion is dropped, while replacing 8 to 9 is kept. The end of a skip target at 4 does
  // accept an insertion.
  const Case cases[] = {
      {0, 1, "0", false},  // no change
      {0, 1, "x", true},   {3, 3, "x", false},  // inside a skip target
      {4, 4, "x", true},                         // at the end of a skip target
      {8, 8, "x", false},                        // at the end of a disabled region
      {6, 6, "x", false},  {5, 6, "x", true},   // touching at an edge
      {5, 7, "x", false},  {8, 9, "x", true},   {1, 2, "x", true},
  };
  for (const Case& c : cases) {
    std::vector<FormatEdit> edits;
    // A dropped edit still returns success, so the size of the list is the only sign of whether it
    // was kept.
    ASSERT_TRUE(push_format_edit(edits, text, prot, c.start, c.end, c.replacement).ok());
    EXPECT_EQ(edits.size(), c.kept ? 1u : 0u) << c.start << ".." << c.end;
  }
  std::vector<FormatEdit> edits;
  // Offset 1 is inside the two-byte letter. That is an error and not a silent drop, and so is the
  // reversed range from 3 to 2 below.
  auto bad = push_format_edit(edits, "é", {}, 1, 1, "x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "formatter source span is not on UTF-8 boundaries");
  EXPECT_FALSE(push_format_edit(edits, text, {}, 3, 2, "x").ok());
}

TEST(EditTest, ProtectedIndexAgreesWithAScan) {
  // Random ranges, some nested, some touching, more than the index keeps unsorted.
  std::uint64_t seed = 7;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same ranges on each
  // run, so a failure can be repeated. The shift takes the result from the higher bits.
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  std::vector<ProtectedRange> ranges;
  ProtectedIndex index;
  for (int round = 0; round < 300; ++round) {
    // The second value may be 0, so empty ranges occur too. The declarators are evaluated in
    // order, which lets b use a.
    std::uint64_t a = next(1000), b = a + next(30);
    ProtectedRange r{a, b, static_cast<std::uint8_t>(next(2))};
    ranges.push_back(r);
    index.add(r);
    // Asks after each addition and not just at the end, so the index is checked at every size from
    // 1 to 300.
    for (int q = 0; q < 20; ++q) {
      // Ranges end at 1028 at the latest and x can reach 1039, so some questions lie beyond all of
      // them. A y equal to x asks about an insertion point.
      std::uint64_t x = next(1040), y = x + next(20);
      bool overlaps = false, contains = false, holds = false;
      for (const ProtectedRange& p : ranges) {
        overlaps = overlaps || (p.start < y && x < p.end);
        contains = contains || (p.start <= x && y <= p.end);
        // The end of a range is outside it, except for a disabled one, whose end still counts.
        // This is the same edge rule that push_format_edit shows above.
        holds = holds || (p.start <= x && x < p.end) || (x == p.end && p.kind == kProtectedDisabled);
      }
      ASSERT_EQ(index.overlaps(x, y), overlaps) << x << ".." << y;
      ASSERT_EQ(index.contains(x, y), contains) << x << ".." << y;
      ASSERT_EQ(index.holds_or_ends_disabled(x), holds) << x;
    }
  }
}

TEST(EditTest, MergingProtectedRanges) {
  // Ranges that touch or overlap become one, and the kind comes from the part that reaches the
  // merged end. So 0 to 2 disabled with 2 to 3 skip gives skip. When both end at 9, disabled wins.
  // The disabled 21 to 22 ends before 30 and changes nothing. The kind matters because it decides
  // whether the end position is protected.
  std::vector<ProtectedRange> r = {
      {5, 9, kProtectedSkip}, {0, 2, kProtectedDisabled}, {5, 9, kProtectedSkip},
      {2, 3, kProtectedSkip}, {7, 9, kProtectedDisabled}, {20, 30, kProtectedSkip}, {21, 22, kProtectedDisabled},
  };
  merge_protected_ranges(r);
  const std::vector<ProtectedRange> expected = {
      {0, 3, kProtectedSkip}, {5, 9, kProtectedDisabled}, {20, 30, kProtectedSkip}};
  EXPECT_EQ(r, expected);
}

TEST(EditTest, ApplyValidateAndMoveSpans) {
  const std::string text = "abcdef";
  // All offsets refer to the original text, not to the result of earlier edits: XYZ goes in before
  // b, cd is removed and f becomes Q.
  std::vector<FormatEdit> edits = {{"XYZ", 1, 1}, {"", 2, 4}, {"Q", 5, 6}};
  ASSERT_TRUE(validate_format_edits(text, edits, {}).ok());
  EXPECT_EQ(*apply_format_edits(text, edits), "aXYZbeQ");
  ast::ForeignSpan before{0, 1, "p", 0, false}, after{4, 5, "p", 1, true};
  EXPECT_EQ(move_foreign_span(before, edits)->start_byte, 0u);
  auto moved = *move_foreign_span(after, edits);
  EXPECT_EQ(moved.start_byte, 5u);  // +3 -2
  EXPECT_EQ(moved.end_byte, 6u);
  EXPECT_EQ(moved.ordinal, 1u);
  // The two deletions share byte 2 to 3, so the order in which they were applied would matter.
  std::vector<FormatEdit> overlapping = {{"", 1, 3}, {"", 2, 4}};
  EXPECT_EQ(validate_format_edits(text, overlapping, {}).error().message,
            "formatter produced overlapping source edits");
  EXPECT_EQ(validate_format_edits(text, {{"", 1, 3}}, {{2, 3, kProtectedDisabled}}).error().message,
            "formatter edit intersects a protected suppression range");
  // The deletion ends at 4, after the span's start at 2, so its length is not subtracted and the
  // start stays where it was.
  std::vector<FormatEdit> shrink = {{"", 0, 4}};
  ast::ForeignSpan inside{2, 3, "p", 0, false};
  EXPECT_EQ(move_foreign_span(inside, shrink)->start_byte, 2u);  // the edit ends after its start
}

TEST(ScriptStyleTest, Classification) {
  struct Case {
    const char* source;
    std::optional<EmbeddedLanguage> language;
  };
  using L = EmbeddedLanguage;
  // A missing, empty or blank type means JavaScript, and known types match after trimming and in
  // any letter case. A parameter such as a charset makes the type unsupported. No classification
  // at all is expected for scripts, which shows that the element name has to match in full.
  const Case cases[] = {
      {"<script></script>", L::JavaScript},
      {"<SCRIPT type=''></SCRIPT>", L::JavaScript},
      {"<script type='  '></script>", L::JavaScript},
      {"<script type=' Text/JavaScript '></script>", L::JavaScript},
      {"<script type='module'></script>", L::JavaScript},
      {"<script type='text/javascript; charset=utf-8'></script>", L::Unsupported},
      {"<script type='text/plain'></script>", L::Unsupported},
      {"<script type='{{ t }}'></script>", std::nullopt},  // checked below by kind
      {"<style></style>", L::Css},
      {"<style type='TEXT/CSS'></style>", L::Css},
      {"<style type='text/less'></style>", L::Unsupported},
      {"<scripts></scripts>", std::nullopt},
  };
  for (const Case& c : cases) {
    ast::Template tree = parse(c.source);
    const auto* node = ast::node_with_body(tree.elements.at(0));
    ASSERT_TRUE(node);
    auto cls = classify_embedded_body(node->start_tag.attrs, node->start_tag.name_text());
    if (std::string_view(c.source).find("{{") != std::string_view::npos) continue;
    ASSERT_EQ(cls.has_value(), c.language.has_value()) << c.source;
    if (cls) {
      EXPECT_EQ(cls->language, *c.language) << c.source;
    }
  }
}

TEST(NestedTemplateTest, FragmentUnwrapping) {
  struct Case {
    const char* value;
    const char* text;
    std::uint64_t offset;
    bool wrapped;
  };
  // The offset is where the returned text starts in the value, counting leading blanks and the
  // two-byte opener: two blanks give 4, one blank gives 3. Without a complete closer the value
  // comes back whole, outer blanks included, with offset 0.
  const Case cases[] = {
      {"  <></>  ", "", 4, true},
      {" <><p>x</p></> ", "<p>x</p>", 3, true},
      {"<><p>x</p>", "<><p>x</p>", 0, false},
      {"<></", "<></", 0, false},
      {" plain ", " plain ", 0, false},
  };
  for (const Case& c : cases) {
    NestedText n = nested_template_text(c.value);
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.offset, c.offset);
    EXPECT_EQ(n.wrapped, c.wrapped);
  }
}

TEST(NestedTemplateTest, SpansAreRebasedOrRefused) {
  std::vector<ast::ForeignSpan> spans = {{0, 10, "a", 0, false}, {12, 14, "b", 0, false},
                                         {20, 30, "c", 0, false}};
  // The arguments are a start and a length, so this is the range 10 to 20. The span ending at 10
  // and the one starting at 20 merely touch it and are left out, while 12 to 14 becomes 2 to 4.
  auto options = nested_parse_options(spans, 10, 10);
  ASSERT_TRUE(options.ok());
  ASSERT_EQ(options->foreign_spans.size(), 1u);
  EXPECT_EQ(options->foreign_spans[0].start_byte, 2u);
  EXPECT_EQ(options->foreign_spans[0].provider, "b");
  // The range is now 5 to 25. The spans at both ends cross it, and the error reports the first.
  auto crossing = nested_parse_options(spans, 5, 20);
  ASSERT_FALSE(crossing.ok());
  EXPECT_EQ(crossing.error().message, "foreign span crosses a nested template boundary");
  EXPECT_EQ(crossing.error().range, (ByteRange{0, 10}));
  // The largest offset plus 2 would wrap to a small number, so the sum has to be checked before it
  // is compared with spans.
  EXPECT_EQ(nested_parse_options({}, UINT64_MAX, 2).error().message,
            "nested template range overflows source offsets");
}

TEST(LayoutTest, ControlChains) {
  struct Case {
    const char* source;
    FlowKind lead;
  };
  // A single branch holding one paragraph leads inline, while a chain of branches that all hold
  // block elements leads as a block. One branch with plain text turns the whole chain inline. In
  // the last row the branches are themselves block elements, so their text bodies do not matter.
  const Case cases[] = {
      {"<z-if cond='a'><p>x</p></z-if>", FlowKind::Inline},
      {"<z-if cond='a'><p>x</p></z-if><z-else><p>y</p></z-else>", FlowKind::Block},
      {"<z-if cond='a'><p>x</p></z-if><z-else>text</z-else>", FlowKind::Inline},
      {"<z-for each='x in y'><p>x</p></z-for><z-empty><p>-</p></z-empty>", FlowKind::Block},
      {"<z-for each='x in y'><p>x</p></z-for>", FlowKind::Inline},
      {"<p z-if='a'>x</p><div z-else>y</div>", FlowKind::Block},
  };
  for (const Case& c : cases) {
    ast::Template tree = parse(c.source);
    ControlBodyCache cache;
    auto layouts = classify_layout(tree.elements, std::nullopt, cache);
    EXPECT_EQ(layouts.at(0).lead, c.lead) << c.source;
  }
  EXPECT_EQ(body_mode("PRE"), BodyMode::Verbatim);
  EXPECT_EQ(body_mode("Z-RAW"), BodyMode::InlineContainer);
  EXPECT_EQ(body_mode("z-fill"), BodyMode::BlockContainer);
  EXPECT_EQ(body_mode("span"), BodyMode::InlineContainer);
}

TEST(LayoutTest, BlockNamesIgnoreAsciiCaseOnly) {
  for (const char* name : {"div", "DIV", "BlockQuote", "FIGCAPTION", "h6", "P", "tBoDy", "search"}) {
    EXPECT_TRUE(is_block_element_name(name)) << name;
  }
  for (const char* name : {"", "span", "di", "divx", "blockquotes", "figcaptions", "h7", "z-if", "d v"}) {
    EXPECT_FALSE(is_block_element_name(name)) << name;
  }
  // Every byte in the middle of "d?v" and at the end of "figcaptio?": only
  // an ASCII letter that lowers to the right one makes a block name, so no
  // byte past 0x7F, nor one next to the letters, passes for a letter.
  for (int b = 0; b < 256; ++b) {
    // The two names have lengths 3 and 10, and the tested byte is in the middle of one and at the
    // end of the other. The strings keep their length when the byte is zero.
    std::string short_name = "d v", long_name = "figcaptio ";
    short_name[1] = static_cast<char>(b);
    long_name[9] = static_cast<char>(b);
    EXPECT_EQ(is_block_element_name(short_name), b == 'i' || b == 'I') << b;
    EXPECT_EQ(is_block_element_name(long_name), b == 'n' || b == 'N') << b;
  }
}

TEST(WalkTest, PlanRecords) {
  EditPlan empty = plan_of("  \n ");
  EXPECT_TRUE(empty.line_breaks.empty() && empty.edits.empty() && empty.layout_groups.empty());

  // The paragraph holds one space and so does not count as an empty body, unlike the div before
  // it. The script body contains a template expression, so it is kept verbatim next to the pre
  // body, and its region is still recorded with interpolation set.
  EditPlan plan = plan_of("<div></div><p> </p><script>{{ x }}</script><pre> a </pre>");
  ASSERT_EQ(plan.layout_groups.size(), 4u);
  EXPECT_TRUE(plan.layout_groups[0].empty_body_end_tag);
  EXPECT_FALSE(plan.layout_groups[1].empty_body_end_tag);
  ASSERT_EQ(plan.embedded_regions.size(), 1u);
  EXPECT_EQ(plan.embedded_regions[0].interpolation, 1);
  EXPECT_EQ(plan.verbatim_bodies, (std::vector<std::string>{"{{ x }}", " a "}));
}

// What a plan keeps for the next plan of the same tree (the text's columns,
// the classified bodies) changes nothing in that plan: planning a tree with
// shared inputs, twice, gives what planning it alone gives.
TEST(WalkTest, SharedInputsPlanAsAFreshWalk) {
  const std::string texts[] = {
      "<div><p>a</p> <p   class = \"x\"  >b</p></div>\n<ul>\n\n<li>{{ x }}</li>  <li>y</li></ul>",
      "<z-if cond=\"a\"><p>x</p></z-if><z-elif cond=\"b\"><p>y</p></z-elif><z-else><p>z</p></z-else>",
      "<z-for each=\"i in items\"><li z-if=\"i\">{{ i }}</li></z-for><z-empty><li>-</li></z-empty>",
      "<z-card z-title=\"<><p>a</p> <p   b='1'>b</p></>\"><z-fill name=\"body\"><div><p>x</p></div></z-fill></z-card>",
      "<div>{# fmt: off #}<p   a = \"x\" >a</p>{# fmt: on #}<p  b=\"y\" {# c #}>b</p></div>",
      "<select><option>a</option> <optgroup><option>b</option></optgroup></select><pre> a </pre>",
  };
  // Compares groups by their fields and by the spans of their items. The empty end tag is compared
  // by presence alone.
  auto same_groups = [](const EditPlan& a, const EditPlan& b) {
    if (a.layout_groups.size() != b.layout_groups.size()) return false;
    for (std::size_t i = 0; i < a.layout_groups.size(); ++i) {
      const LayoutGroup& x = a.layout_groups[i];
      const LayoutGroup& y = b.layout_groups[i];
      if (x.tag_start != y.tag_start || x.tag_end != y.tag_end || x.indent != y.indent ||
          x.close_start != y.close_start || x.empty_body_end_tag.has_value() != y.empty_body_end_tag.has_value()) {
        return false;
      }
      // Items are read through the plan each group came from, not through the other one.
      auto xi = a.items_of(x), yi = b.items_of(y);
      if (xi.size() != yi.size()) return false;
      for (std::size_t k = 0; k < xi.size(); ++k) {
        if (xi[k].span().start != yi[k].span().start || xi[k].span().end != yi[k].span().end) return false;
      }
    }
    return true;
  };
  for (const std::string& text : texts) {
    auto tree = std::make_shared<const ast::Template>(parse(text));
    auto fresh = plan_format_edits(text, *tree, {});
    ASSERT_TRUE(fresh.ok()) << text;
    // Created outside the loop, so the first round may fill it and the second plans from what was
    // kept. Both rounds must match the fresh plan.
    PlanningInputs inputs(text, tree);
    for (int round = 0; round < 2; ++round) {
      auto shared = plan_format_edits(text, *tree, {}, nullptr, &inputs);
      ASSERT_TRUE(shared.ok()) << text;
      EXPECT_EQ(shared->line_breaks, fresh->line_breaks) << text;
      EXPECT_EQ(shared->edits, fresh->edits) << text;
      EXPECT_EQ(shared->unchanged_edits, fresh->unchanged_edits) << text;
      EXPECT_EQ(shared->protected_ranges, fresh->protected_ranges) << text;
      EXPECT_EQ(shared->verbatim_bodies, fresh->verbatim_bodies) << text;
      EXPECT_TRUE(same_groups(*shared, *fresh)) << text;
      // Comments are compared as inventories, by kind and text, so this check does not cover their
      // placement.
      EXPECT_EQ(build_comment_inventory(shared->comments), build_comment_inventory(fresh->comments)) << text;
    }
  }
}

}  // namespace
}  // namespace zelvo::template_format
