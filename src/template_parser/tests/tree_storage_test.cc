// Where a parsed tree keeps its records: nodes, expressions, their lists and
// their seldom-held parts in an arena that the tree owns, copies on the heap
// of their own, and what the tree says it holds (ast::held_bytes, which the
// binding reports to PyPy's collector) checked against the allocator's own
// count.
#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "template_ast/debug_text.h"
#include "template_parser/tests/test_support.h"

namespace zelvo::parser {
namespace {

using testing::parse;

// Calls `fn(in_arena)` for each of `list` when it is not empty.
template <class List, class Fn>
void list_at(const List& list, Fn& fn) {
  if (!list.empty()) fn(list.in_arena());
}

// Calls `fn` with where it lies on every element box, every list (but empty
// ones), the store of every used-variable list and every record's
// seldom-held parts of `t` at every depth; the root's own parts hold its
// arena, so only their lists count.
template <class Fn>
void for_each_box(const ast::Template& t, Fn fn) {
  const auto tokens = [&](const ast::TokenList& l) {
    if (!l.empty()) fn(l.store().in_arena());
  };
  list_at(t.comments(), fn);
  list_at(t.slots(), fn);
  std::vector<const ast::Template*> work{&t};
  while (!work.empty()) {
    const ast::Template* at = work.back();
    work.pop_back();
    list_at(at->elements, fn);
    tokens(at->used_variables);
    for (const ast::TemplateElement& e : at->elements) {
      if (const ast::Node* n = ast::node_of(e)) {
        fn(e.in_arena());
        tokens(ast::used_variables_of(*n));
        ast::visit(
            [&](const auto& node) {
              const ast::HtmlStartTag& tag = node.start_tag;
              list_at(tag.attrs, fn);
              if (tag.extras_or_null() != nullptr) fn(tag.extras_in_arena());
              list_at(tag.comments(), fn);
              for (const ast::HtmlAttr& a : tag.attrs) {
                list_at(a.used_variables, fn);
                if (a.extras_or_null() == nullptr) continue;
                fn(a.extras_in_arena());
                list_at(a.comments(), fn);
                if (const auto& pattern = a.fill_data_pattern()) {
                  fn(pattern->in_arena());
                  list_at((*pattern)->fields, fn);
                }
              }
              if (node.extras_or_null() != nullptr) fn(node.extras_in_arena());
              list_at(node.introduced_variables(), fn);
              list_at(node.comments(), fn);
            },
            *n);
        if (const auto* w = ast::get_if<ast::NodeWithBody>(n)) {
          if (w->end_tag.extras_or_null() != nullptr) fn(w->end_tag.extras_in_arena());
          list_at(w->end_tag.comments(), fn);
          if (w->body.extras_or_null() != nullptr) fn(w->body.extras_in_arena());
          list_at(w->body.comments(), fn);
          list_at(w->body.slots(), fn);
          work.push_back(&w->body);
        }
      } else if (const ast::Expr* x = ast::payload<ast::Expr>(e)) {
        fn(e.in_arena());
        tokens(x->used_variables);
        list_at(x->comments, fn);
      }
    }
  }
}

// A page of every kind of node: elements with bodies and attributes, loops,
// void and self-closing tags, raw elements, text containers with expressions,
// comments (in bodies and tags), an attribute holding a template, and fills
// with slot data.
std::string mixed_page(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 6: s += "<section {# tag " + n + " #} id=\"s\">{# body " + n + " #}<i>x</i></section {# end #}>\n"; break;
      case 7:
        s += "<z-card><z-fill name=\"b\" data=\"{ a, b as c" + n + " }\">{{ c" + n + " }}</z-fill></z-card>\n";
        break;
      case 0: s += "<p class=\"c" + n + "\">hi {{ name" + n + " }}</p><b>x</b>\n"; break;
      case 1: s += "<ul><li z-for=\"x in xs" + n + "\">{{ x }} {{ y }}</li></ul>\n"; break;
      case 2: s += "<img src=\"a.png\"><br/><z-if cond=\"c" + n + "\">{{ c }}</z-if>\n"; break;
      case 3: s += "<script>var a = {{ data" + n + " }};</script><!-- note " + n + " -->\n"; break;
      case 4: s += "<z-raw>{{ not parsed }}<b></z-raw>\n"; break;
      default: s += "<z-card z-x=\"<><b>{{ t" + n + " }}</b></>\">body</z-card>\n"; break;
    }
  }
  return s;
}

// With kept memory the root text of such a page lies in a block of it, which
// the copy keeps too.
class RecordsLieInTheArena : public ::testing::TestWithParam<bool> {};

TEST_P(RecordsLieInTheArena, AndCopiesOwnTheirs) {
  const std::string page = mixed_page(60);
  ParseMemory memory;
  auto parsed = GetParam() ? parse_template_ast(page, testing::fake_language(), nullptr, &memory)
                           : parse(page);
  ASSERT_TRUE(parsed.ok()) << testing::describe(parsed.error());
  std::optional<ast::Template> tree(std::move(*parsed));
  int boxes = 0, placed = 0;
  for_each_box(*tree, [&](bool in_arena) { ++boxes, placed += in_arena; });
  EXPECT_GT(boxes, 250);
  EXPECT_EQ(placed, boxes);
  EXPECT_EQ(tree->used_variables.store().count_heap_blocks([](std::size_t) {}), nullptr);  // none copied
  ASSERT_NE(tree->text_owner(), nullptr);
  EXPECT_GT(tree->text_owner()->records.bytes_reserved(), 0u);

  const std::string before = ast::debug_text(*tree);
  ast::Template copy = *tree;
  placed = 0;
  for_each_box(copy, [&](bool in_arena) { placed += in_arena; });
  EXPECT_EQ(placed, 0);
  ASSERT_NE(copy.text_owner(), nullptr);
  EXPECT_EQ(copy.text_owner()->records.bytes_reserved(), 0u);  // only the text is shared
  EXPECT_EQ(copy.text_owner()->text, tree->text_owner()->text);
  tree.reset();  // the copy reads nothing of the dropped tree's arena
  EXPECT_EQ(ast::debug_text(copy), before);
}

INSTANTIATE_TEST_SUITE_P(TreeStorage, RecordsLieInTheArena, ::testing::Bool());

// Copies of a tree's lists made on several threads at once share one heap
// copy of its store, which outlives the tree and the arena: each copy reads
// as the tree did, and the heap copy is counted once among what the tree
// holds.
TEST(TreeStorage, CopiesOfAStoreInTheArenaShareOneHeapCopy) {
  auto parsed = parse(mixed_page(60));
  ASSERT_TRUE(parsed.ok());
  std::optional<ast::Template> tree(std::move(*parsed));
  ASSERT_TRUE(tree->used_variables.store().in_arena());
  const std::string before = ast::debug_text(*tree);
  const std::size_t held = ast::held_bytes(*tree);
  std::vector<std::optional<ast::Template>> copies(4);
  std::vector<std::thread> threads;
  for (auto& copy : copies) threads.emplace_back([&] { copy.emplace(*tree); });
  for (std::thread& t : threads) t.join();
  const ast::TokenList& first = copies[0]->used_variables;
  EXPECT_FALSE(first.store().in_arena());
  for (const auto& copy : copies) EXPECT_EQ(copy->used_variables.store(), first.store());
  EXPECT_GT(ast::held_bytes(*tree), held + first.store().size() * sizeof(ast::Token));
  tree.reset();
  for (const auto& copy : copies) EXPECT_EQ(ast::debug_text(*copy), before);
}

// What a parse gives for `text`: the tree's debug text or the error.
std::string outcome(const ParseResult<ast::Template>& r) {
  return r.ok() ? ast::debug_text(*r) : "error: " + testing::describe(r.error());
}

// Trees whose records lie in blocks kept from earlier parses are those of a
// fresh parse: pages of very different sizes in turn, refused texts between,
// parsed on several threads at once, the trees dropped on other threads and
// after the memory object that lent them their blocks.
TEST(ParseMemory, KeptBlocksGiveTheTreesOfFreshMemory) {
  const std::vector<std::string> texts = {
      mixed_page(3000), mixed_page(1), "<p>{{ x }</p>", mixed_page(400), "",
      "<a></b>" + mixed_page(30), mixed_page(40), "<ul>" + mixed_page(2000) + "</ul>", "<z-if>",
  };
  std::vector<std::string> want;
  for (const std::string& t : texts) want.push_back(outcome(parse(t)));
  ASSERT_EQ(want[2].rfind("error: ", 0), 0u);
  ASSERT_EQ(want[5].rfind("error: ", 0), 0u);

  auto memory = std::make_unique<ParseMemory>();
  auto kept = [&](const std::string& t) {
    return parse_template_ast(t, testing::fake_language(), nullptr, memory.get());
  };
  std::vector<ast::Template> alive;  // trees that hold their blocks while others parse
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto tree = kept(texts[i]);
      ASSERT_EQ(outcome(tree), want[i]) << "round " << round << ", text " << i;
      if (tree.ok() && i % 3 == static_cast<std::size_t>(round)) alive.push_back(std::move(*tree));
    }
    EXPECT_LE(memory->kept_bytes(), ParseMemory::kKeptTreeBytes);
  }
  EXPECT_GT(memory->kept_bytes(), 0u);

  std::vector<std::vector<std::size_t>> wrong(4);  // by thread: texts parsed otherwise
  std::vector<std::thread> threads;
  std::vector<std::vector<ast::Template>> handed(4);  // dropped by another thread
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const std::size_t k = (i * 5 + static_cast<std::size_t>(round + t)) % texts.size();
          auto tree = kept(texts[k]);
          if (outcome(tree) != want[k]) wrong[t].push_back(k);
          if (tree.ok() && k % 2 == 0) handed[t].push_back(std::move(*tree));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& w : wrong) EXPECT_TRUE(w.empty()) << w.front();
  threads.clear();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([trees = std::move(handed[(t + 1) % 4])] {});
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(memory->kept_bytes(), ParseMemory::kKeptTreeBytes);

  // The memory object goes first; the trees still read and drop cleanly.
  memory.reset();
  for (ast::Template& tree : alive) EXPECT_FALSE(ast::debug_text(tree).empty());
  alive.clear();
}

// A page parsed again with the same memory gets blocks sized to its records:
// what the tree reserves (and reports to PyPy's collector) is what it uses
// and a little room, where doubling blocks left up to half of the last one
// unused; the tree itself is that of a fresh parse.
TEST(ParseMemory, APageParsedAgainGetsBlocksThatFitIt) {
  for (int lines : {3, 40, 300, 3000}) {
    SCOPED_TRACE(lines);
    const std::string page = mixed_page(lines);
    const std::string want = outcome(parse(page));
    ParseMemory memory;
    auto first = parse_template_ast(page, testing::fake_language(), nullptr, &memory);
    ASSERT_TRUE(first.ok());
    const Arena& before = first->text_owner()->records;
    auto again = parse_template_ast(page, testing::fake_language(), nullptr, &memory);
    ASSERT_EQ(outcome(again), want);
    const Arena& after = again->text_owner()->records;
    const std::size_t used = after.bytes_in_use();
    // The last block holds the room left; a block of 64 KiB may end a large
    // tree, and no block is smaller than 2 KiB.
    const std::size_t room = used < (64 << 10) ? 512 : (64 << 10);
    EXPECT_LE(after.bytes_reserved(), std::max<std::size_t>(2048, used + used / 16 + room))
        << used << " used, " << before.bytes_reserved() << " reserved at first";
  }
}

// A text of 1 to 32 KiB and its line index lie in a block of the kept
// memory: the tree notes when the block was one that an earlier tree gave
// back (its report leaves it out, as it does its arena's reused blocks).
TEST(ParseMemory, ATextInAKeptBlockIsNotedAsReused) {
  const std::string page = mixed_page(40);
  ASSERT_GT(page.size(), 1000u);
  ParseMemory memory;
  auto first = parse_template_ast(page, testing::fake_language(), nullptr, &memory);
  ASSERT_TRUE(first.ok());
  std::optional<ast::Template> tree(std::move(*first));
  const ast::TreeStorage& fresh = *tree->text_owner();
  EXPECT_EQ(fresh.text_reused, 0u);
  EXPECT_GE(fresh.text_bytes, page.size() + fresh.lines->table_bytes());
  tree.reset();  // its blocks go back
  auto again = parse_template_ast(page, testing::fake_language(), nullptr, &memory);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->text_owner()->text_reused, again->text_owner()->text_bytes);
}

// What the memory says a tree holds without walking it: a tree whose records
// are more than twice or less than half those of the last one walked is
// walked (a small tree's rate never counts a large one); a run of one page
// is counted at its own rate from the walk's period on, however far the
// pages before differed in their parts outside the arena (many comments and
// attribute expressions against bare text); most trees are not walked.
TEST(ParseMemory, HeldBytesWithoutAWalk) {
  auto comments = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<p a=\"{{ x" + std::to_string(i) + " }}\" {# c #}>{# d #}{{ y }}</p>\n";
    return s;
  };
  auto text = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<p>plain words " + std::to_string(i) + "</p>\n";
    return s;
  };
  const std::vector<std::string> runs = {mixed_page(40), mixed_page(44), mixed_page(3000), mixed_page(3),
                                         comments(200), text(200), comments(200), mixed_page(300)};
  ParseMemory memory;
  std::size_t walked = 0, estimated = 0, last_in_use = 0;
  std::vector<std::unique_ptr<ast::Template>> alive;  // so that the trees take blocks of all sizes
  for (const std::string& page : runs) {
    for (std::uint64_t i = 0; i < ParseMemory::kWalkEvery + 3; ++i) {
      auto tree = parse_template_ast(page, testing::fake_language(), nullptr, &memory);
      ASSERT_TRUE(tree.ok());
      const std::size_t said = memory.held_bytes(*tree), walk = ast::held_bytes(*tree);
      const std::size_t in_use = tree->text_owner()->records.bytes_in_use();
      SCOPED_TRACE(std::to_string(page.size()) + " bytes of page, parse " + std::to_string(i) + ": " +
                   std::to_string(said) + " said, " + std::to_string(walk) + " walked");
      (said == walk ? walked : estimated) += 1;
      if (i == 0 && (in_use > 2 * last_in_use || 2 * in_use < last_in_use)) {
        EXPECT_EQ(said, walk);
      }
      if (i >= ParseMemory::kWalkEvery) {
        EXPECT_NEAR(static_cast<double>(said) / static_cast<double>(walk), 1.0, 0.01);
      }
      last_in_use = in_use;
      if (i % 2 == 0) alive.push_back(std::make_unique<ast::Template>(std::move(tree).value()));
    }
  }
  EXPECT_GT(estimated, 8 * walked);
}

std::size_t allocated_bytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The top level of a long page goes into the arena a run of elements at a
// time, giving back the pages of its scratch list as it goes: every element
// arrives whole and in order, across the runs' boundaries.
TEST(TreeStorage, LongTopLevelArrivesWhole) {
  const std::size_t n = 70001;  // a little over four runs
  std::string page;
  for (std::size_t i = 0; i < n; ++i) page += "<p>x</p>";
  page += "tail";
  auto tree = parse(page);
  ASSERT_TRUE(tree.ok()) << testing::describe(tree.error());
  ASSERT_EQ(tree->elements.size(), n + 1);
  EXPECT_TRUE(tree->elements.in_arena());
  for (std::size_t i = 0; i < n; ++i) {
    const ast::NodeWithBody* node = ast::node_with_body(tree->elements[i]);
    ASSERT_NE(node, nullptr) << i;
    ASSERT_EQ(node->start_tag.token.start_index, 8 * i) << i;
    ASSERT_EQ(node->body.elements.size(), 1u) << i;
    ASSERT_EQ(ast::payload<ast::Text>(node->body.elements[0])->token.start_index, 8 * i + 3) << i;
  }
  const ast::Text* tail = ast::payload<ast::Text>(tree->elements[n]);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->token.content, "tail");
  EXPECT_EQ(*tree, ast::Template(*tree));
}

TEST(TreeStorage, HeldBytesMatchTheAllocatorsCount) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no count of its own";
#endif
  struct Case {
    const char* shape;
    std::string page;
  };
  const Case cases[] = {
      {"mixed page, 1.5k lines", mixed_page(1500)},
      {"mixed page, 40 lines", mixed_page(40)},
      {"small elements", [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "<p class=\"c\">hi {{ n" + std::to_string(i % 50) + " }}</p>\n";
         return s;
       }()},
  };
  ASSERT_TRUE(parse(mixed_page(10)).ok());  // whatever a first parse sets up for good
  for (const Case& c : cases) {
    // A tree that views the caller's text holds all but the text.
    const auto owner = std::make_shared<const std::string>(c.page);
    for (bool viewed : {false, true}) {
      const std::size_t start = allocated_bytes();
      auto tree = parse_template_ast(*owner, testing::fake_language(), nullptr, nullptr,
                                     viewed ? owner : nullptr);
      const std::size_t held = allocated_bytes() - start;
      ASSERT_TRUE(tree.ok()) << c.shape;
      const double said = static_cast<double>(ast::held_bytes(*tree));
      // The result's own record is a part of what the allocator counts here.
      EXPECT_NEAR(said / static_cast<double>(held), 1.0, 0.1)
          << c.shape << (viewed ? ", viewed" : "") << ": " << said << " said, " << held << " held";
    }
  }
}

// A parse marks the trees whose records own nothing outside their arena
// (TreeStorage::self_contained), and the mark agrees with the walk over every
// record and token (ast::held_outside_arena): the fixture templates, a page of
// every kind of node, and the constructs that keep a part on the heap (a
// default slot's made-up name in a template of an attribute's value, whose
// tree lies on the heap; a long provider's name) or that once did (a default
// slot's made-up name, in the arena beside its token and beside the copies
// that the templates around it take; the uses of a loop carrier whose
// attribute uses its own variable, recomputed at the end of the parse). A
// marked tree let go unvisited gives back every byte it took but its kept
// blocks, which the next parse takes again; a copy, whose records lie on the
// heap, keeps them to destroy.
TEST(TreeStorage, AParseMarksTheTreesWhoseRecordsLieInTheArena) {
  auto fixture = [](const char* name) {
    std::ifstream in(std::string(ZELVO_SOURCE_DIR) + "/tests/python/fixtures/parse_template/" + name + ".html");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string long_provider(std::string().capacity() + 1, 'p');
  struct Case {
    std::string shape;
    std::string page;
    std::vector<ast::ForeignSpan> spans;
    bool self_contained;
  };
  const Case cases[] = {
      {"mixed page", mixed_page(200), {}, true},
      {"fixture card", fixture("card"), {}, true},
      {"fixture orders", fixture("orders"), {}, true},
      {"fixture page", fixture("page"), {}, true},
      {"loop carrier using its variable", "<ul><li z-for=\"x in xs\" z-if=\"x.on\">{{ x }}</li><br z-for=\"y in ys\" z-if=\"y\"></ul>", {}, true},
      {"named slot", "<div><z-slot name=\"a\"></z-slot></div>", {}, true},
      {"default slots", "<z-slot/><div><p><z-slot></z-slot></p></div>", {}, true},
      {"default slot in an attribute's template", "<p><z-tabs z-panels=\"<><z-slot></z-slot></>\"></z-tabs></p>", {}, false},
      {"foreign part", "<p>a{% x %}b</p>", {{4, 11, "p", 0, false}}, true},
      {"foreign part of a long provider", "<p>a{% x %}b</p>", {{4, 11, long_provider, 0, false}}, false},
      {"empty", "", {}, true},
  };
  ParseMemory memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    ast::ParseOptions options;
    options.foreign_spans = c.spans;
    auto parse_kept = [&] {
      return parse_projected_template(c.page, testing::fake_language(), nullptr, options, &memory);
    };
    auto parsed = parse_kept();
    ASSERT_TRUE(parsed.ok()) << testing::describe(parsed.error());
    std::optional<ast::Template> tree(std::move(*parsed));
    const ast::TreeStorage& storage = *tree->text_owner();
    EXPECT_EQ(storage.self_contained, c.self_contained);
    EXPECT_EQ(ast::held_outside_arena(*tree) == 0, c.self_contained) << ast::held_outside_arena(*tree);

    ast::Template copy = *tree;
    copy.leave_records_to_arena();
    EXPECT_EQ(copy, *tree);
    tree->leave_records_to_arena();
    EXPECT_EQ(tree->elements.empty(), c.self_contained || c.page.empty());
    tree.reset();
#if !defined(__SANITIZE_ADDRESS__)
    if (c.self_contained) {
      // Once the kept blocks fit the page, a parse takes them again. (The
      // rounds before the last also let the allocator's caches of freed
      // chunks, which the count includes, settle.)
      std::size_t before = 0;
      for (int round = 0; round < 8; ++round) {
        before = allocated_bytes();
        auto again = parse_kept();
        ASSERT_TRUE(again.ok());
        again->leave_records_to_arena();
        again = ast::Template{};
      }
      EXPECT_EQ(allocated_bytes(), before);
    }
#endif
  }
}

// A text of kShortestViewed bytes or more whose owner the caller gives is
// viewed where it lies and the owner held by the tree and its copies, for as
// long as one of them lives; a shorter one is copied (into a kept block or a
// string) and its owner let go at once. Either way the tree is that of a
// parse of a copy.
TEST(TreeStorage, ALongTextIsViewedAndItsOwnerHeld) {
  for (int lines : {3, 40, 700, 3000}) {
    for (bool kept : {false, true}) {
      const auto owner = std::make_shared<const std::string>(mixed_page(lines));
      SCOPED_TRACE(std::to_string(owner->size()) + (kept ? " bytes, kept memory" : " bytes"));
      const bool long_text = owner->size() >= grammar::RootSource::kShortestViewed;
      const std::string want = outcome(parse(std::string(*owner)));
      ParseMemory memory;
      auto tree = parse_template_ast(*owner, testing::fake_language(), nullptr,
                                     kept ? &memory : nullptr, owner);
      ASSERT_EQ(outcome(tree), want);
      EXPECT_EQ(tree->text_owner()->root_text.data() == owner->data(), long_text);
      EXPECT_EQ(owner.use_count(), long_text ? 2 : 1);
      std::optional<ast::Template> copy(*tree);
      tree = ast::Template{};
      EXPECT_EQ(owner.use_count(), long_text ? 2 : 1);
      EXPECT_EQ(ast::debug_text(*copy), want);
      copy.reset();
      EXPECT_EQ(owner.use_count(), 1);
    }
  }
}

}  // namespace
}  // namespace zelvo::parser
