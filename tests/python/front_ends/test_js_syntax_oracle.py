"""Differential tests of the JavaScript front end (src/js_syntax) against acorn 8
and eslint-scope under node (pinned in tests/node/package-lock.json).

The build's js_syntax_dump tool parses and analyses each module with our front
end; tests/node/js_oracle.js does the same with acorn (ecmaVersion "latest",
sourceType "module", allowHashBang; once with preserveParens for the ranges of
parenthesised expressions, once without for eslint-scope), converting acorn's
UTF-16 offsets to UTF-8 bytes. One node process and one tool process handle a
whole batch.

Compared: acceptance; the ranges of parenthesised expressions; the unresolved
references by name with their read/write flags; every variable's references
with their flags, variables keyed by their first declaring identifier; the
references to the implicit `arguments`.

Corpus: the module files under tests/node/node_modules that acorn parses as
modules, Alpine-style snippets wrapped as the browser expression analysis wraps
them, hand-written cases, and seeded mutations of those (acceptance only).

Intended differences, not compared:
- eslint-scope makes a write reference for every default around a parameter
  name; ours does not count a default of a whole parameter pattern
  (`({ props } = {}) =>` writes nothing), so eslint-scope's partial parameter
  writes are dropped before comparing.
- Parameters and the function body share one scope in both models, and in
  both a parameter default does not see the body's own declarations
  (`function f(a = b) { let b }` leaves the default's `b` to the outer
  scope), so this is no difference; lexical redeclarations of a parameter
  in the body are refused by ours, as by acorn.
- eslint-scope gives a class declaration two variables (outside and inside
  the class) with the same identifier, as ours gives two symbols; they are
  merged by declaring identifier on both sides.
- A direct call of `eval` makes eslint-scope leave every name of the enclosing
  scopes unresolved; module code is strict, so eval cannot add bindings, and
  ours resolves statically. References are not compared for such files.
- acorn accepts forms that the language refuses and ours refuses: a class
  named `eval` or `arguments` (`class eval {}`), an object literal with a
  shorthand default used as the object of a member access inside a pattern
  (`({ a: { b = 1 }.c } = d)`), and an arrow function as the left operand of
  `**` (`() => {} ** 2`). None is among the cases.
- Identifier characters follow the Unicode version of this machine's ICU;
  node's may differ. Decorators are not part of ECMAScript 2024 and are
  refused, as acorn refuses them.
- Regular expression bodies are checked structurally (groups, quantifiers,
  classes and the order of their ranges, group names and references); acorn
  also checks every escape of the Unicode modes and property names. Mutations
  of sources that hold a regular expression literal with flags, a group or a
  named reference are not counted when only acceptance differs.
"""
import pathlib
import random
import subprocess

import pytest

from build_tools import find_build_tool
from node_oracle import NODE, NODE_DIR, requires_oracles, run_records
from node_oracle import write_records as _records  # noqa: F401 (bench/js_syntax uses it)

pytestmark = requires_oracles


def find_dump_tool():
    return find_build_tool("src/js_syntax/js_syntax_dump")


def _run(cmd, sources):
    return run_records(cmd, sources)


def ours(sources):
    tool = find_dump_tool()
    if tool is None:
        pytest.fail("js_syntax_dump is not built (set ZELVO_BUILD_DIR)")
    return _run([str(tool)], sources)


def theirs(sources):
    return _run([NODE, str(NODE_DIR / "js_oracle.js")], sources)


def _refs(refs):
    return sorted(tuple(r) for r in refs)


def differences(our, their):
    """What differs between our result and the oracle's for one source."""
    if our["ok"] != their["ok"]:
        return ["accepted" if our["ok"] else "rejected: " + our["error"], their.get("error", "accepted")]
    if not our["ok"]:
        return []
    diffs = []
    if sorted(map(tuple, our["parens"])) != sorted(map(tuple, their["parens"])):
        diffs.append(("parens", our["parens"], their["parens"]))
    if their["dynamic"]:
        return diffs
    ou = {k: _refs(v) for k, v in our["unresolved"].items()}
    tu = {k: _refs(v) for k, v in their["unresolved"].items()}
    if ou != tu:
        diffs.append(("unresolved", ou, tu))
    ov, args = {}, []
    for name, decl, implicit, refs in our["symbols"]:
        if implicit:
            args += refs
            continue
        entry = ov.setdefault(tuple(decl), [name, []])
        entry[1] += refs
    ov = {k: (n, _refs(r)) for k, (n, r) in ov.items()}
    tv = {tuple(decl): (name, _refs(refs)) for name, decl, refs in their["variables"]}
    if ov != tv:
        missing = {k: v for k, v in tv.items() if ov.get(k) != v}
        extra = {k: v for k, v in ov.items() if tv.get(k) != v}
        diffs.append(("variables", extra, missing))
    if _refs(args) != _refs(their["arguments"]):
        diffs.append(("arguments", _refs(args), _refs(their["arguments"])))
    return diffs


def compare_all(sources):
    """The differences per source, and how many sources the oracle accepted."""
    failures = []
    accepted = 0
    for src, o, t in zip(sources, ours(sources), theirs(sources)):
        accepted += t["ok"]
        d = differences(o, t)
        if d:
            failures.append((src[:300], d))
    return failures, accepted


@pytest.fixture(scope="module")
def node_module_files():
    listing = subprocess.run([NODE, str(NODE_DIR / "js_oracle.js"), "--list", str(NODE_DIR / "node_modules")],
                             check=True, capture_output=True).stdout.decode().split("\n")
    return [pathlib.Path(p).read_bytes() for p in listing if p]


# ---- Alpine-style snippets, wrapped as the browser expression analysis wraps them.

EXPRESSION_PREFIX = b"async function __zelvo_browser_expression__() { return (\n"
EXPRESSION_SUFFIX = b"\n); }"
STATEMENT_PREFIX = b"async function __zelvo_browser_expression__() {\n"
STATEMENT_SUFFIX = b"\n}"

ALPINE_EXPRESSIONS = [
    "foo.bar + baz", "(item) => item.id + offset", "await fetch(url)", "this.open", "open = !open",
    "count++", "items.filter(i => i.done).length", "{ 'active': isActive, [cls]: on }",
    "$refs.input.focus()", "$dispatch('notify', { message: `Hi ${user?.name ?? 'you'}` })",
    "show ? 'yes' : 'no'", "selected = [...selected, id]", "(a, b) => a - b", "x ||= y",
    "Math.max(...values) ** 2", "new Date().getFullYear()", "({ a, b } = pair)", "[first, ...rest] = list",
    "async () => { await load(); ready = true }", "typeof window !== 'undefined' && window.scrollY",
    "arguments[0]", "__zelvo_browser_expression__()", "1_000n + 0x10n", "/ab+c/i.test(text)",
    "é + ñ", "let x = 1", "a;", "", "// only a comment", "props!.title", "<div/>", "a: number",
]
ALPINE_STATEMENTS = [
    "let x = 1; x + y", "", "return done", "let a = 1; let a = 2", "for (const i of items) total += i.n",
    "if (open) { close() } else { show = true }", "const { data } = await axios.get(url); rows = data",
    "try { risky() } catch (e) { error = e.message } finally { busy = false }",
    "function helper(a, b = a) { return a + b + arguments.length } helper(1)",
    "class Counter { #n = 0; inc() { return ++this.#n } static { Counter.zero = new Counter() } }",
    "label: for (;;) { break label }", "switch (k) { case 1: let q = 2; break; default: q }",
    "with (o) {}", "var v = 1; { let v = 2 }", "delete obj[key]", "x = 010", "yield 1",
]


def wrapped_snippets():
    out = []
    for s in ALPINE_EXPRESSIONS:
        out.append(EXPRESSION_PREFIX + s.encode() + EXPRESSION_SUFFIX)
    for s in ALPINE_STATEMENTS:
        out.append(STATEMENT_PREFIX + s.encode() + STATEMENT_SUFFIX)
    return out


# ---- Hand-written cases: syntax and early errors, scopes and flags.

HAND_WRITTEN = [
    # Module syntax.
    "import a, { b as c, 'd e' as f } from 'm'; import * as ns from 'n'; import 'side';",
    "export { a as default, b as 'x y' }; let a, b;", "export * from 'm'; export * as ns from 'n';",
    "export default function () {}", "export default class extends Base {}", "export default (1, 2);",
    "export const [p, { q }] = v; export function f() {} export class K {}",
    "export { x }", "export { a, a }; let a;", "export default 1; export default 2;",
    "export { 'str' }", "export { if }", "import { if } from 'm'", "import { 'a b' } from 'm'",
    "await x;", "for await (const x of xs) {}", "import.meta.url", "import('m').then(m => m)",
    "new import.meta.Foo()", "new import('m')", "#!/usr/bin/env node\nlet a", " #!x",
    # Classes.
    "class A { #x = 1; static #y; get #z() {} set #z(v) {} m() { return #x in this && this.#y } }",
    "class A { #x; #x }", "class A { get #x() {} get #x() {} }", "class A { m() { this.#q } }",
    "class A { static { await 1 } }", "class A { static { let x; var y; } }", "class A { x = arguments }",
    "class A extends B { constructor() { super(); super.x } }", "class A { constructor() { super() } }",
    "class A { constructor() {} constructor() {} }", "class A { static prototype() {} }",
    "class A { constructor = 1 }", "class A { get constructor() {} }", "class A { #constructor }",
    "class A { static async *gen() { yield* other } 'quoted'() {} 42() {} [k]() {} }",
    "class A { static = 1; get = 2; set; async; static static }",
    "({ m() { super.x } })", "function f() { super.x }", "({ __proto__: a, __proto__: b })",
    "({ __proto__: a, ['__proto__']: b, __proto__() {} })",
    # Expressions.
    "a?.b?.[c]?.(d)", "a?.b = 1", "new a?.b()", "a?.`x`", "a ?? b ?? c", "a ?? (b || c)", "a || b ?? c",
    "x &&= y; x ||= y; x ??= y", "2 ** -1", "-2 ** 2", "(-2) ** 2", "a = b = c", "(a) = 1", "(a.b) = 1",
    "({a}) = 1", "([a]) = 1", "[(a)] = 1", "[({a})] = 1", "({ a: (b) } = c)", "({ a = 1 })", "({ a = 1 } = c)",
    "[...a,] = b", "[...a, b] = c", "({ ...a, } = b)", "({ ...(a) } = b)", "({ ...[a] } = b)",
    "((a)) => 1", "(a, a) => 1", "([a], { b }, ...c) => 1", "(a = yield) => 1", "async (a = await b) => 1",
    "async\n(x) => x", "async x => x", "async function f(await) {}", "x\n=> 1", "(...a, b) => 1", "(a,) => 1",
    "(a,)", "()", "(...a)", "f(a, ...b,)", "tag`a${b}c`", "tag`\\unicode and \\u{55}`", "`\\unicode`",
    "`a\\u{110000}`", "`line\r\nnext`", "1_000_000 + 0b1010 + 0o777 + 0xFF + .5e-3 + 5. + 1e21",
    "1__0", "1_", "0_1", "08", "07", "0.0_1", "1n + 0x1fn", "1.5n", "3in x", "'\\08'", "'\\8'", "'\\0'",
    "/[/]/u.test(s)", "/a/gimsuyd", "/a/uv", "/a/gg", "/(?<n>a)\\k<n>/", "/(/", "/a{2,1}/", "/a**/",
    # Lone braces and brackets outside the Unicode modes; escapes with braces inside them.
    "/]/", "/{/", "/a{/", "/}/", "/a{1/", "/x{1,/", "/a{1}{/", "/{1}/", "/(?<n>a)]{/", "/\\u{2}/", "/\\p{L}/",
    "/]/u", "/{/u", "/a{/u", "/\\p{P}|\\p{S}/u", "/\\u{1F600}{2}/u", "/[\\u{1F1E6}-\\u{1F1FF}]{2}/u",
    "/\\p{L/u", "/\\u{110000}/u", "/[\\p{L}--[a-z]]/v", "/\\p{Emoji}\\u{FE0F}?/v",
    "/(?=a)*/", "/(?!a){2}/", "/(?<=a)*/", "/(?<!a)?/", "/(?=a)*/u", "/(?:a)*/u",
    "delete x", "delete (x)", "delete x.y", "eval = 1", "arguments++", "[eval] = a", "let arguments",
    "function eval() {}", "try {} catch (eval) {}", "({ eval } = o)", "typeof x === 'undefined'",
    "let let = 1", "let yield", "var static", "let await", "implements", "\\u0069f (x) {}", "l\\u0065t x",
    "var \\u{1d4d0} = 1; \\u{1d4d0}", "var ℮ = 1", "var a\\u200db", "x = { if: 1, class: 2 }.if",
    "new.target", "function f() { new.target; () => new.target }", "function f() { return }",
    "return", "break", "continue", "a: a: ;", "a: { break a }", "a: { continue a }",
    "a: while (1) { continue a }", "a: b: for (;;) { continue a }", "a: { b: while (1) continue a }",
    "switch (x) { default: default: }", "if (a) function f() {}", "if (a) let x = 1",
    "while (0) class A {}", "label: function f() {}", "do x; while (0) y", "for (let in x) {}",
    "for (async of x) {}", "for (async.x of y) {}", "for (let x of y, z) {}", "for (var x = 1 in y) {}",
    "for (let [a] = [1], b = 2; ;) break", "for (x in y) {}", "for ((x) of y) {}", "for (a = 1 of b) {}",
    "throw\nnew Error()", "with (a) b", "debugger", "function* g() { yield\n* 2 }", "yield",
    "function* g(a = yield) {}", "async function f() { await await x }", "function f() { await x }",
    "async function f() { (a = await x) => 1 }", "function f(a, a) {}", "function f(a, [a]) {}",
    "function f(a = 1) { 'use strict' }", "function f(...a,) {}", "({ get x(a) {} })",
    "({ set x() {} })", "({ set x(...a) {} })",
    # Scopes and flags.
    "let a = 1; { let a = 2; a } a", "var v; var v; v", "function f() { var v; { var v } return v }",
    "let x; { var x }", "{ var x } let x", "{ let y } { var y }", "function f(a) { let a }",
    "function f(a) { var a; a }", "function g() { function h() {} var h; h }", "function h() {} var h",
    "try {} catch (e) { let e }", "try {} catch (e) { var e; e }", "try {} catch ([e]) { var e }",
    "try {} catch ({ message: m = 'x' }) { m }", "for (let i = 0; i < 3; i++) { var i }",
    "for (let i of [1]) { let i = 2; i }", "switch (1) { case 1: let z; case 2: let z }",
    "const c; c", "const { a } = {}; a", "let { a = 1, b: [c = 2] } = o; a + c",
    "({ a, b: { c = 1 } } = o); [d = 2, ...e] = f; g += 1; h++; --k; l ??= 1",
    "function f({ props } = {}) { props.title } function g(a = 1, { b = 2 } = {}) { a + b }",
    "const f = ({ props = {} }, [x] = []) => props[x]", "function f(a = b) { var b; let c }",
    "function f(a = c) { let c }", "(function fn() { fn; let fn2 = fn })", "(function fn() { let fn })",
    "class C { [C] = 1; m() { C } } C", "let K = class Inner { m() { Inner } }; Inner",
    "function f() { arguments; () => arguments } () => arguments",
    "function f(arguments) { arguments }", "function f() { var arguments; arguments }",
    "export { a }; function a() { a() }", "import d from 'm'; d = 1", "x = 1; y += 2; z++",
    "for (var k in o) k; for (const [a, b] of c) a + b", "label: for (const q of r) { continue label }",
    "obj.a.b = obj[c] = d", "new Foo(bar).baz`t${q}`", "a = (b, c)", "(a, b) = 1", "((a)) += 1",
]


# ---- Resolution: hoisting, shadowing, parameter defaults, implicit arguments, flags.

SCOPE_CASES = [
    'function f(a = b, b) { return a }',
    'function f(a = () => c) { var c; let d; return d }',
    'function f(a = c) { function c() {} }',
    'function f(a = arguments) { var arguments }',
    'function f() { var x = 1; function g() { return x + y } var y }',
    'let x = 1; { x; let x = 2; }',
    'x; var x;',
    'f(); function f() {}',
    'class A extends A {}',
    'let A = class B extends B {}',
    'class A { static x = A; y = this; static { A } }',
    'class A { [A] }',
    'const o = { m() { return m } }',
    'const m = 1; const o = { m }',
    '(function f(f) { return f })',
    '(function f() { var f; return f })',
    '(function f() { f = 1 })',
    'x = function g() { return g.name }',
    'for (let i = 0; i < 10; i++) setTimeout(() => i)',
    'for (const k in o) { k }',
    'for (var k in o) { k } k',
    'label: for (let i of j) { i }',
    'switch (x) { case y: let z = y; z }',
    'try { a } catch (err) { err } finally { err }',
    'try {} catch ({ a, b: [c] }) { a; c }',
    'let { a = b, b } = c',
    'let [a = a] = b',
    'var { [k]: v } = o; var k',
    '({ [k]: v } = o)',
    "[o.a, o['b']] = c",
    '[...o.x] = y',
    'a.b++ ; a[b]--',
    'delete a.b',
    'typeof undefinedName',
    'new Foo; new Foo.bar(); new (foo())',
    'x = y = z',
    'x ||= y ??= z',
    'let fn = async function named() { await named }',
    'export default function named() { named }',
    'export default class Named { m() { Named } }',
    'export const fn = () => fn',
    "import * as ns from 'm'; ns.x",
    "import def, { a as b } from 'm'; def + b",
    '{ function inner() {} } inner',
    '{ class Inner {} } Inner',
    'if (a) { function f() {} } f',
    'with_ = 1',
    'function f() { return this }',
    'x => x',
    '(x, y = x) => y',
    'async x => x',
    'async (x) => x',
    '({ a, ...rest } = obj)',
    'let { a, ...rest } = obj',
    'function f({ a, ...rest }) { rest }',
    'function f([a, ...rest] = []) { rest }',
    'function f(a, ...rest) { rest }',
    'const [x = 1, y = x] = arr',
    'for (let [k, v] of Object.entries(o)) console.log(k, v)',
    'for ([a, b] of c) ;',
    'for ({ a = 1 } of c) ;',
    'for (a.b of c) ;',
    'for (let i = 0, j = i; i < j; i++, j--) ;',
    'var v = function () { return v }',
    'let l = () => l',
    'const c = class { m() { return c } }',
    'function outer() { function inner() { return arguments } return arguments }',
    'const arrow = () => arguments',
    'function f() { const g = () => arguments; return g }',
    'class A { m() { return arguments } }',
    '({ get x() { return arguments }, set x(v) { arguments } })',
    'function f() { arguments = 1 }',
    'function f() { var arguments = 1; return arguments }',
    'function f(arguments) {}',
    'var eval_ = eval; eval_(x)',
    'function f() { eval("x"); var y; y }',
    '`${a}` + tag`${b}${c}`',
    'a?.b?.(c)?.[d]',
    '(a) = 1; (a.b) = 2; ((c)) += 3',
    '[(a)] = 1; ({ b: (c) } = d)',
    'x = (1, y)',
    'export { a as b }; let a = 1; a++',
    'let z; export { z }; z = 2\n',
]


def test_node_modules_files(node_module_files):
    """Each module file of the test tooling: acceptance, parentheses, references."""
    failures, accepted = compare_all(node_module_files)
    assert not failures, failures[:3]
    assert accepted >= 10


def test_wrapped_alpine_snippets():
    failures, _ = compare_all(wrapped_snippets())
    assert not failures, failures


def test_hand_written_cases():
    sources = [s.encode() for s in HAND_WRITTEN + SCOPE_CASES]
    failures, _ = compare_all(sources)
    assert not failures, failures


def _in_regex(src):
    return b"/" in src and any(ch in src for ch in (b"/u", b"/v", b"/g", b"/i", b"\\k", b"/("))


MUTATION_TOKENS = [
    "(", ")", "{", "}", "[", "]", ",", ";", "=", "=>", "...", "?.", "?", ":", "#x", "let ", "await ",
    "yield ", "\n", "`", "'", "\\u0061", "0", "08", " in ", " of ", "async ", "*", "**", "-", "!",
    "new ", "super", "this", "class ", "function ", "return ", "break ", "static ", "get ", "=>{}",
    "import ", "export ", "default ", "var ", "const ", "eval", "arguments", "delete ", "typeof ",
    "__proto__:1,", "}`", "${", "@", "<", "/",
]


def mutations(seed_sources, count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        src = rng.choice(seed_sources)
        text = src.decode("utf-8")
        for _ in range(rng.randint(1, 3)):
            if not text:
                text = rng.choice(MUTATION_TOKENS)
                continue
            i = rng.randrange(len(text) + 1)
            op = rng.random()
            if op < 0.35:
                text = text[:i] + text[i + 1:]
            elif op < 0.8:
                text = text[:i] + rng.choice(MUTATION_TOKENS) + text[i:]
            else:
                j = rng.randrange(len(text) + 1)
                a, b = sorted((i, j))
                text = text[:a] + text[b:] + text[a:b]
        out.append(text.encode("utf-8"))
    return out


def test_seeded_mutations_accept_and_reject_alike(node_module_files):
    """Mutations of the hand-written cases, the snippets and the small module
    files of the corpus: acceptance only."""
    seeds = [s.encode() for s in HAND_WRITTEN + SCOPE_CASES] + wrapped_snippets()
    sources = mutations(seeds, 6000, seed=20240601)
    small_files = [f for f in node_module_files if len(f) < 8000]
    sources += mutations(small_files, 1500, seed=20240602)
    mismatched = []
    for src, o, t in zip(sources, ours(sources), theirs(sources)):
        if o["ok"] != t["ok"] and not _in_regex(src):
            mismatched.append((src, o.get("error"), t.get("error")))
    assert not mismatched, mismatched[:10]
