// The quick analysis of small Alpine texts against the full one (the wrapped
// text parsed as a module, with its semantic model): wherever the quick one
// answers, it must give exactly the full answer. Checked on hand-picked
// shapes (scopes, patterns and their write references, redeclarations,
// parameter defaults, nesting at the parser's limit), on generated texts and
// on mutations of both (cut, doubled, spliced), which are mostly invalid.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "script_analysis/analysis.h"
#include "script_analysis/browser_source.h"

namespace zelvo::script {
namespace {

// Short names for the two modes, which keep the table rows narrow and also choose the word that a
// failure message in agree begins with.
constexpr BrowserMode E = BrowserMode::Expression;
constexpr BrowserMode S = BrowserMode::Statement;

// The counts a test checks after its loop. agree expects nothing of a text that the quick analysis
// declines, so without them a run in which it declined everything would pass.
struct Tally {
  int answered = 0;  // by the quick analysis
  int analysed = 0;  // of those, analysed
};

// Compares both ways on one text; returns whether the quick one answered.
bool agree(std::string_view input, BrowserMode mode, Tally& tally) {
  // An empty optional means the quick analysis leaves the text to the full one; then nothing is
  // compared and the tally stays as it was. A present answer whose `analysed` is false is still an
  // answer: it says that the text is refused, and the full analysis must refuse it too.
  const auto lean = detail::analyze_browser_source_lean(input, mode);
  if (!lean) return false;
  const BrowserSourceAnalysis full = detail::analyze_browser_source_full(input, mode);
  // These are EXPECT checks because gtest's ASSERT forms need a function that returns void. After
  // a mismatch the counting goes on, and the caller's remaining texts are still tried.
  EXPECT_EQ(lean->analysed, full.analysed) << (mode == E ? "expression: " : "statement: ") << input;
  EXPECT_EQ(lean->identifiers, full.identifiers) << (mode == E ? "expression: " : "statement: ") << input;
  ++tally.answered;
  tally.analysed += lean->analysed;
  return true;
}

// `quick` tells only whether the quick analysis answers, not whether the text is valid. The
// expression `a;` has it true, since being refused by the quick analysis counts as an answer.
struct Case {
  BrowserMode mode;
  const char* input;
  bool quick;  // whether the quick analysis answers
};

TEST(BrowserLean, AgreesOnShapes) {
  // The rows marked false are those with functions, methods, classes, `var`, `try` or `switch`;
  // arrows, blocks, loops and `let` or `const` patterns are answered. Rows such as `a); (b` would
  // close the wrapper early and reopen it, so they check that parsing without the wrapper refuses
  // what the full way refuses.
  const Case cases[] = {
      {E, "open = !open", true},
      {E, "foo.bar + baz?.[qux] + this.x + new.target", true},
      {E, "items.filter((i) => i.done).length > 0 && !loading", true},
      {E, "`${user.first} ${user.last}`.trim() || $t('anonymous')", true},
      {E, "await fetch(`/api/items/${id}`).then((r) => r.json())", true},
      {E, "a, b, (c, d)", true},
      {E, "arguments[0] + __zelvo_browser_expression__()", true},
      {E, "(arguments) => 1", true},
      {E, "({ a = 1, [k]: { b } = d, ...rest } = src)", true},
      {E, "[a = 1, [b] = [c], ...d] = e", true},
      {E, "(a) = 1, (b.c) = 2, x += 1, y ||= z, n++, --m, (p)++", true},
      {E, "({ a, b: c, [d]: e, 'f': g, 1: h, ...i })", true},
      {E, "(a = b, { c } = a, [d = c] = []) => { let b; return a + b + c + d + e }", true},
      {E, "(a = b) => { const b = 1; return b }", true},
      {E, "(a, a) => 1", true},
      {E, "(a) => { let a }", true},
      {E, "(a) => { { let a; a } a }", true},
      {E, "x => y => z => x + y + z + w", true},
      {E, "async (x) => await x + y", true},
      {E, "tag`a${b}c${d}`", true},
      {E, "/re/g.test(s) && s / 2", true},
      {E, "import(m).then(x => x.default)", true},
      {E, "\xc3\xa9t\xc3\xa9 + \\u0061 + a\\u0062", true},
      {E, "a); (b", true},
      {E, "a)}; function g() { return (b", true},
      {E, "", true},
      {E, "// comment", true},
      {E, "a,", true},
      {E, "...a", true},
      {E, "a;", true},
      {E, "#!x\na", true},
      {E, "yield", true},
      {E, "await", true},
      {E, "({ a = 1 })", true},
      {E, "({ m() { return m } })", false},
      {E, "function () {}", false},
      {E, "class {}", false},
      {S, "let x = 1; x + y", true},
      {S, "let total = 0; for (const row of rows) { total += row.price * row.qty } return total", true},
      {S, "if (!form.valid) { errors.push('invalid'); return } $dispatch('save', { id, form })", true},
      {S, "for (let i = 0; i < n; i++) { let j = i; out.push(j) } i", true},
      {S, "for (const { a, b = a } of list) a + b + c", true},
      {S, "for (k in o) k; for ([x, y] of pairs) x + y", true},
      {S, "for (let i of a) { let i }", true},
      {S, "let a = 1; let a = 2", true},
      {S, "let a = 1; { let a = 2; { const a = 3 } } a", true},
      {S, "const { a, b: [c, d = a] } = src; a + c + d", true},
      {S, "let { a = 1 } = b, [c = 2] = d", true},
      {S, "x; let x", true},
      {S, "label: for (;;) { break label } while (w) continue; do d; while (e)", true},
      {S, "'use strict'; \"other\"; a", true},
      {S, "throw err; debugger; ;", true},
      {S, "return", true},
      {S, "return\nvalue", true},
      {S, "", true},
      {S, "} function f() {", true},
      {S, "}; x; {", true},
      {S, "import a from 'b'", true},
      {S, "export const a = 1", true},
      {S, "let arguments", true},
      {S, "let __zelvo_browser_expression__ = 1; __zelvo_browser_expression__", true},
      {S, "#!x\na", true},
      {S, "new.target; x", true},
      {S, "let let = 1", true},
      {S, "var v = 1", false},
      {S, "let a = 1; var a", false},
      {S, "function f() {} f()", false},
      {S, "try { a } catch (e) { e }", false},
      {S, "switch (a) { case 1: let b }", false},
      {S, "class C {} new C()", false},
  };
  Tally tally;
  for (const Case& c : cases) {
    // The flag binds both ways: a row marked true that is declined fails, and so does a row marked
    // false that is answered. Teaching the quick analysis a new construct, say `var`, means
    // turning the flags of its rows.
    EXPECT_EQ(agree(c.input, c.mode, tally), c.quick) << c.input;
  }
  // Agreement alone would also hold if both ways refused every row, so more than 30 rows must
  // really be analysed.
  EXPECT_GT(tally.analysed, 30);
}

// The wrapper uses up some of the parser's nesting; the quick analysis,
// which parses the text without it, must refuse exactly where the full one
// does.
TEST(BrowserLean, NestingLimitIsTheWrappers) {
  Tally tally;
  // Counts the texts left without an answer. A text past the limit may instead be answered with a
  // refusal, which the tally shows as answered but not analysed; the last check adds the two.
  int refused = 0;
  // The depth grows by one at a time, so a limit that is off by a single level shows as a
  // disagreement at one k.
  for (int k = 480; k <= 520; ++k) {
    const std::string open(static_cast<std::size_t>(k), '[');
    const std::string close(static_cast<std::size_t>(k), ']');
    const std::string parens_open(static_cast<std::size_t>(k), '(');
    const std::string parens_close(static_cast<std::size_t>(k), ')');
    // Nested empty arrays are valid without a name, but `()` alone is no expression, so the
    // parentheses hold an `a`. Each k gives two texts in two modes, four comparisons in all.
    for (const std::string& text : {open + close, parens_open + "a" + parens_close}) {
      for (BrowserMode mode : {E, S}) {
        if (!agree(text, mode, tally)) ++refused;
      }
    }
  }
  // A prefix operator needs no closing half, and the depths tried here are about twice those of
  // the brackets.
  for (int k = 980; k <= 1020; ++k) {
    const std::string text = std::string(static_cast<std::size_t>(k), '!') + "a";
    for (BrowserMode mode : {E, S}) {
      if (!agree(text, mode, tally)) ++refused;
    }
  }
  // Both sides of the limit are reached.
  EXPECT_GT(tally.analysed, 20);
  EXPECT_GT(refused + (tally.answered - tally.analysed), 20);
}

// The quick analysis keeps its scopes and pending references in stacks of
// fixed size; a text that needs more is left to the full analysis, whose
// answer the public function then gives.
TEST(BrowserLean, FullStacksLeaveTheTextToTheFullAnalysis) {
  // Each block opens a scope, and the innermost declares `a` while `b` and `c` stay free. One
  // block gives `{let a = b; a + c}`.
  const auto nested_blocks = [](int k) {
    return std::string(static_cast<std::size_t>(k), '{') + "let a = b; a + c" +
           std::string(static_cast<std::size_t>(k), '}');
  };
  // Gives exactly k references to `x`: the first is written before the loop, which therefore
  // starts at 1. With k = 3 the text is `x+x+x`.
  const auto references = [](int k) {
    std::string text = "x";
    for (int i = 1; i < k; ++i) text += "+x";
    return text;
  };
  // The rows sit on both sides of each limit: 31 blocks and the outer scope make 32 scopes and are
  // answered, 32 blocks are not; 128 references are answered, 129 are not. The row that declares
  // `x` first is declined as well, so a reference takes its place even when its declaration is
  // already known.
  const struct {
    std::string text;
    BrowserMode mode;
    bool quick;
  } cases[] = {
      {nested_blocks(30), S, true},   // the outer scope and 30 blocks
      {nested_blocks(31), S, true},
      {nested_blocks(32), S, false},
      {nested_blocks(60), S, false},
      {references(128), E, true},
      {references(129), E, false},
      {"let x = 1; " + references(129), S, false},
      {"(a) => { let b; " + references(200) + " }", E, false},
  };
  Tally tally;
  for (const auto& c : cases) {
    EXPECT_EQ(agree(c.text, c.mode, tally), c.quick) << c.text;
    const BrowserSourceAnalysis full = detail::analyze_browser_source_full(c.text, c.mode);
    // For a declined row agree has compared nothing, so here the public function is checked
    // against the full analysis, whichever way it took.
    const BrowserSourceAnalysis answer = analyze_browser_source(c.text, c.mode);
    // All these texts are valid, which shows that a declined one was declined for its size and not
    // for an error in it.
    EXPECT_TRUE(full.analysed) << c.text;
    EXPECT_EQ(answer.analysed, full.analysed) << c.text;
    EXPECT_EQ(answer.identifiers, full.identifiers) << c.text;
  }
}

// ---- Generated texts ---------------------------------------------------------------

class Generator {
 public:
  // A seed gives the same texts on each run of one build. Another compiler may give others,
  // because C++ leaves open in which order the operands of `+` are evaluated, and several of them
  // draw numbers.
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string expression(int depth) {
    if (depth <= 0) return atom();
    switch (pick(16)) {
      case 0: return expression(depth - 1) + " " + pick_of(kBinary) + " " + expression(depth - 1);
      case 1: return expression(depth - 1) + "." + pick_of(kNames);
      case 2: return expression(depth - 1) + "?.[" + expression(depth - 1) + "]";
      case 3: return name() + "(" + arguments(depth - 1) + ")";
      case 4: return "(" + params(depth - 1) + ") => " + arrow_body(depth - 1);
      case 5: return name() + " => " + expression(depth - 1);
      case 6: return target(depth - 1) + " " + pick_of(kAssign) + " " + expression(depth - 1);
      case 7: return "[" + arguments(depth - 1) + "]";
      case 8: return "{ " + properties(depth - 1) + " }";
      case 9: return "`a${" + expression(depth - 1) + "}b`";
      case 10: return expression(depth - 1) + " ? " + expression(depth - 1) + " : " + expression(depth - 1);
      case 11: return "await " + expression(depth - 1);
      case 12: return "!" + expression(depth - 1);
      case 13: return "(" + expression(depth - 1) + ", " + expression(depth - 1) + ")";
      case 14: return name() + (pick(2) ? "++" : "--");
      default: return "(" + expression(depth - 1) + ")";
    }
  }

  // Two separators in three are semicolons. The others are newlines, which leave the end of the
  // statement to automatic semicolon insertion: a next line that starts with `(` or `[` continues
  // the one before.
  std::string statements(int depth, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += statement(depth) + (pick(3) ? "; " : "\n");
    return out;
  }

  // At depth zero the answer is still an expression of depth 1, not an atom. Of the twelve draws,
  // two give a declaration and three fall to the default, a plain expression. Bodies of `if` and
  // loops are drawn from here too, so a declaration can stand where JavaScript allows none.
  std::string statement(int depth) {
    if (depth <= 0) return expression(1);
    switch (pick(12)) {
      case 0:
      case 1: return std::string(pick(2) ? "let " : "const ") + binding(depth - 1) + " = " + expression(depth - 1);
      case 2: return "{ " + statements(depth - 1, 2) + "}";
      case 3: return "if (" + expression(depth - 1) + ") " + statement(depth - 1) + " else " + statement(depth - 1);
      case 4:
        return std::string("for (") + (pick(2) ? "let " : "const ") + binding(depth - 1) + " of " +
               expression(depth - 1) + ") " + statement(depth - 1);
      // The two names are drawn separately, so the loop may declare `i` and increment `x`, which
      // mixes a bound and a free name in one header.
      case 5: return "for (let " + name() + " = 0; " + expression(depth - 1) + "; " + name() + "++) " +
                     statement(depth - 1);
      case 6: return "return " + expression(depth - 1);
      case 7: return "l: while (" + expression(depth - 1) + ") { break l }";
      // The loop head is an assignment target without a declaration, so its names are write
      // references and not new bindings.
      case 8: return "for (" + target(depth - 1) + " in " + expression(depth - 1) + ") " + statement(depth - 1);
      default: return expression(depth);
    }
  }

  // Cuts, doubles or splices a stretch of the text.
  std::string mutate(const std::string& text) {
    if (text.empty()) return "(";
    // Here a lies within the text and b runs from a up to and including its end, which the added 1
    // allows. Both count bytes, so a cut can split the two bytes of `é` and leave invalid UTF-8.
    const std::size_t a = pick(static_cast<int>(text.size()));
    const std::size_t b = a + pick(static_cast<int>(text.size() - a) + 1);
    // With `abcd`, a = 1 and b = 3, the cases give `ad`, `abcbcd`, `a`, noise and `bcd`, or `bc`
    // alone. When b equals a, the first two leave the text as it was and the last gives an empty
    // one.
    switch (pick(4)) {
      case 0: return text.substr(0, a) + text.substr(b);
      case 1: return text.substr(0, b) + text.substr(a);
      case 2: return text.substr(0, a) + pick_of(kNoise) + text.substr(a);
      default: return text.substr(a, b - a);
    }
  }

 private:
  // With only twelve names, shadowing and redeclaration come up often. The accented one takes two
  // bytes, so ranges counted in characters would differ.
  static constexpr const char* kNames[] = {"a", "b", "item", "items", "open", "x", "\xc3\xa9", "arguments",
                                           "__zelvo_browser_expression__", "$refs", "i", "total"};
  static constexpr const char* kBinary[] = {"+", "-", "*", "&&", "||", "??", "===", "<", "in", "instanceof", ","};
  static constexpr const char* kAssign[] = {"=", "+=", "||=", "\?\?=", "&&="};
  static constexpr const char* kNoise[] = {")", "}", "(", "{", ";", "let a", "=>", ",", "...", "a)", " x ", "\n"};

  // Draws from 0 to n - 1. For n of zero or less it gives 0 and takes no number from the engine.
  int pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  template <std::size_t N>
  std::string pick_of(const char* const (&options)[N]) {
    return options[pick(static_cast<int>(N))];
  }
  std::string name() { return pick_of(kNames); }

  std::string atom() {
    switch (pick(8)) {
      case 0: return "1";
      case 1: return "'s'";
      case 2: return "this.x";
      default: return name();
    }
  }
  std::string arguments(int depth) {
    std::string out;
    // The count runs down so that `i > 1` tells whether another argument follows. One argument in
    // five is a spread.
    for (int i = pick(3); i > 0; --i) out += (pick(5) ? "" : "...") + expression(depth) + (i > 1 ? ", " : "");
    return out;
  }
  std::string properties(int depth) {
    std::string out;
    for (int i = pick(3); i > 0; --i) {
      switch (pick(4)) {
        case 0: out += name(); break;
        case 1: out += name() + ": " + expression(depth); break;
        case 2: out += "[" + expression(depth) + "]: " + expression(depth); break;
        default: out += "..." + expression(depth); break;
      }
      if (i > 1) out += ", ";
    }
    return out;
  }
  // In the object form only the first and third names are bound, since the second is a key. The
  // array form has a hole before its rest element.
  std::string binding(int depth) {
    switch (pick(5)) {
      case 0: return "{ " + name() + ", " + name() + ": " + name() + " = " + expression(depth) + " }";
      case 1: return "[" + name() + ", , ..." + name() + "]";
      default: return name();
    }
  }
  std::string params(int depth) {
    std::string out;
    for (int i = pick(3); i > 0; --i) {
      // Two parameters in three are plain names at once; binding can return a plain name too, so
      // patterns are rarer than one in three.
      out += pick(3) ? name() : binding(depth);
      if (!pick(4)) out += " = " + expression(depth);
      if (i > 1) out += ", ";
    }
    return out;
  }
  std::string arrow_body(int depth) {
    if (pick(2)) return expression(depth);
    return "{ " + statements(depth, 1 + pick(2)) + "}";
  }
  std::string target(int depth) {
    switch (pick(5)) {
      case 0: return "[" + name() + ", " + name() + " = " + expression(depth) + "]";
      case 1: return "({ " + name() + ", k: " + name() + " })";
      case 2: return name() + "." + name();
      default: return name();
    }
  }

  std::mt19937 rng_;
};

TEST(BrowserLean, AgreesOnGeneratedTexts) {
  Generator gen(104);
  Tally tally;
  int declined = 0;
  for (int i = 0; i < 4000; ++i) {
    const bool statement = i % 2;
    // Odd turns give one to three statements and even turns an expression. As i is even there, `i
    // % 4` is 0 or 2, so the expressions have depth 1 or 3.
    std::string text = statement ? gen.statements(3, 1 + i % 3) : gen.expression(1 + i % 4);
    // One text in five is mutated, 800 of the 4000, half of them statements.
    if (i % 5 == 4) text = gen.mutate(text);
    if (!agree(text, statement ? S : E, tally)) ++declined;
  }
  // Most of them take the quick way, and most of those are valid.
  EXPECT_GT(tally.answered, 3000);
  EXPECT_GT(tally.analysed, 2000);
  // Each text is either answered or declined, so this bound says the same as the first: more than
  // 3000 answered of 4000 leaves fewer than 1000.
  EXPECT_LT(declined, 1000);
}

}  // namespace
}  // namespace zelvo::script
