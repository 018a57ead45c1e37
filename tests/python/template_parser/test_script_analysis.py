"""The four JavaScript analyses of template_parser as Python sees them: their
signatures, argument errors, result shapes and the exact answers the callers
rely on. The analyses' edge cases are tested in C++
(src/script_analysis/tests) and against a JavaScript implementation
(test_script_analysis_oracle.py)."""
import threading

import pytest

import _native
from script_analysis_corpus import component_scripts
from small_stack import on_thread_with_stack
from threads_at_once import run_at_once

tp = _native.template_parser
analyze_browser_source = tp.analyze_browser_source
analyze_component_source = tp.analyze_component_source
analyze_component_scope_writes = tp.analyze_component_scope_writes
analyze_component_members = tp.analyze_component_members


def test_registered_with_signatures_and_docstrings():
    names = ["analyze_browser_source", "analyze_component_source", "analyze_component_scope_writes",
             "analyze_component_members"]
    start = tp.__all__.index(names[0])
    assert tp.__all__[start:start + 4] == names
    assert analyze_browser_source.__text_signature__ == "(input, mode)"
    assert analyze_browser_source.__doc__ == (
        "Parse one Alpine expression/statement and return exact free identifier ranges.")
    assert analyze_component_source.__doc__ == (
        "Return detached source facts for runtime `$component` initializers.")
    assert analyze_component_scope_writes.__doc__ == (
        "Return direct synchronous `$component` scope writes and their source ranges.")
    assert analyze_component_members.__doc__ == (
        "Return proven context members and their exact authored UTF-8 byte ranges.")
    for fn in names[1:]:
        assert getattr(tp, fn).__text_signature__ == "(input)"


@pytest.mark.parametrize("text, mode, expected", [
    ("foo.bar + baz", "expression", (True, [("foo", 0, 3), ("baz", 10, 13)])),
    ("(item) => item.id + offset", "expression", (True, [("offset", 20, 26)])),
    ("let x = 1; x + y", "statement", (True, [("y", 15, 16)])),
    ("open = !open", "expression", (True, [("open", 0, 4), ("open", 8, 12)])),
    ("", "statement", (True, [])),
    ("", "expression", (False, [])),
    ("// note", "expression", (False, [])),
    ("\u00e9 + x", "expression", (True, [("\u00e9", 0, 2), ("x", 5, 6)])),
    # Names after and made of characters outside the BMP, in statements, and
    # written with escapes (the name is not the text it spans).
    ("'\U0001F600' + x", "expression", (True, [("x", 9, 10)])),
    ("\U0001D465 + y", "expression", (True, [("\U0001D465", 0, 4), ("y", 7, 8)])),
    ("\u00e9.x + \u00f1", "statement", (True, [("\u00e9", 0, 2), ("\u00f1", 7, 9)])),
    ("\\u0061 + b", "expression", (True, [("a", 0, 6), ("b", 9, 10)])),
    ("a); (b", "expression", (False, [])),
    ("} function f() {", "statement", (False, [])),
])
def test_browser_source(text, mode, expected):
    got = analyze_browser_source(text, mode)
    assert got == expected
    assert type(got) is tuple and all(type(t) is tuple for t in got[1])


@pytest.mark.parametrize("names", [
    # The most names PyPy's entry builds an answer for without a loop, and one more.
    ["\u00e9"] + list("bcdefgh"),
    ["\u00e9"] + list("bcdefghi"),
    ["a", "\u00e9"] + list("bcdefghij") + ["\U0001D465", "k"],
    ["a", "\u00e9"] + list("bcdefghijklmnopqrstuvwxy") + ["\U0001D465", "z"],
    list("abcdefghijklmnopqrstuvwxyz") * 3,
])
def test_browser_source_many_names(names):
    """Answers of many names: around the shortest answers that PyPy's entry
    builds without a loop, and more names than its first answer buffer holds,
    with and without non-ASCII ones among them."""
    text = " + ".join(names)
    expected, at = [], 0
    for name in names:
        size = len(name.encode())
        expected.append((name, at, at + size))
        at += size + 3
    assert analyze_browser_source(text, "expression") == (True, expected)
    assert analyze_browser_source(text, "statement") == (True, expected)


def test_concurrent_calls_keep_their_own_answers():
    """Threads analysing different texts at once (the analyses run without
    the interpreter's lock) each get their own text's answer."""
    cases = [(f"{name} + x{i}.y * {name}", "expression") for i, name in enumerate(["a", "\u00e9", "bb", "c"] * 2)]
    cases += [("$component(({ scope }) => { scope.a = b; scope.c = d })", "component")] * 2
    expected = [analyze_component_source(t) if m == "component" else analyze_browser_source(t, m) for t, m in cases]
    wrong = []

    def run(text, mode, want):
        for _ in range(1500):
            got = analyze_component_source(text) if mode == "component" else analyze_browser_source(text, mode)
            if got != want:
                wrong.append((text, got))
                return

    threads = [threading.Thread(target=run, args=(t, m, e)) for (t, m), e in zip(cases, expected)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


def test_kept_memory_between_calls_and_threads():
    """The component analyses keep their memory from call to call (one block
    per module, taken by one call at a time, the others analysing with memory
    of their own): scripts of very different sizes, refused ones among them,
    analysed in turn and from several threads at once, each get the answer
    they got alone; and the module answers the same when the memory is gone
    from its attribute or replaced by something else. It runs on a thread with
    a large stack: the analyses take on a text this long only when the stack
    has room for its deepest possible nesting, about 19 MB in the sanitizer
    build."""
    on_thread_with_stack(64 << 20, kept_memory_checks)


def kept_memory_checks():
    scripts = component_scripts(40, seed=9)
    blocks = ["{\n" + s + "\n}\n" for s in scripts if "import" not in s and analyze_component_source(s)[0]]
    texts = ["".join(blocks) * 60, scripts[0], "let a; let a;", "".join(blocks[:10]) * 5, "", scripts[1]]
    texts += [t for t in scripts[2:8]]
    expected = [(analyze_component_source(t), analyze_component_members(t)) for t in texts]
    assert len(texts[0]) > 300_000 and expected[0][0][0]
    for _ in range(2):
        for text, want in zip(reversed(texts), reversed(expected)):
            assert (analyze_component_source(text), analyze_component_members(text)) == want
    wrong = []

    def run(order):
        for _ in range(4):
            for i in order:
                got = (analyze_component_source(texts[i]), analyze_component_members(texts[i]))
                if got != expected[i]:
                    wrong.append(i)
                    return

    orders = [list(range(len(texts)))[k::3] * 2 for k in range(3)] + [[1, 3, 5, 7] * 3]
    run_at_once(run, orders)
    assert wrong == []

    kept = tp._analysis_memory
    try:
        for stand_in in (None, 5, "memory"):
            if stand_in is None:
                del tp._analysis_memory
            else:
                tp._analysis_memory = stand_in
            assert analyze_component_source(texts[3]) == expected[3][0]
            assert analyze_component_members(texts[3]) == expected[3][1]
    finally:
        tp._analysis_memory = kept


def test_browser_source_arguments():
    assert analyze_browser_source(mode="expression", input="a") == (True, [("a", 0, 1)])

    class Text(str):
        pass

    assert analyze_browser_source(Text("a"), "expression") == (True, [("a", 0, 1)])
    assert analyze_browser_source("a", Text("statement")) == (True, [("a", 0, 1)])
    with pytest.raises(ValueError, match="^unknown browser analysis mode: Expression$"):
        analyze_browser_source("a", "Expression")
    with pytest.raises(ValueError, match="^unknown browser analysis mode: $"):
        analyze_browser_source("a", "")
    with pytest.raises(TypeError, match="^argument 'mode': "):
        analyze_browser_source("a", None)
    # `input` is converted first.
    with pytest.raises(TypeError, match="^argument 'input': "):
        analyze_browser_source(b"a", 1)
    with pytest.raises(UnicodeEncodeError):
        analyze_browser_source("\ud800", "expression")
    with pytest.raises(TypeError):
        analyze_browser_source("a")
    with pytest.raises(TypeError):
        analyze_browser_source("a", "expression", "x")
    with pytest.raises(TypeError):
        analyze_browser_source("a", mode="expression", other=1)


@pytest.mark.parametrize("fn", [analyze_component_source, analyze_component_scope_writes,
                                analyze_component_members])
def test_component_arguments(fn):
    with pytest.raises(TypeError, match="^argument 'input': "):
        fn(1)
    with pytest.raises(UnicodeEncodeError):
        fn("\udc80")
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn("", "")
    fn(input="")

    class Text(str):
        pass

    fn(Text("$component(() => 1)"))


def test_component_source():
    assert analyze_component_source("") == (True, [], [], [])
    assert analyze_component_source("let a = 1; let a = 2;") == (False, [], [], [])
    assert analyze_component_scope_writes("let a = 1; let a = 2;") == []
    assert analyze_component_source("$component(({ props, state: s }) => { s.x; s.y = props })") == (
        True, [], [("props", "props", 14, 19, [(49, 54)]), ("state", "s", 28, 29, [(38, 39), (43, 44)])], [])
    src = "$component(({ scope }) => { console.log(total); scope.a = 1; scope = {}; scope.b = 2 })"
    analysed, free, bindings, writes = analyze_component_source(src)
    assert free == [("console", 28, 35), ("total", 40, 45)]
    assert bindings == [("scope", "scope", 14, 19, [(48, 53), (61, 66), (73, 78)])]
    assert writes == [("a", 54, 55, 58, 59)] == analyze_component_scope_writes(src)


def test_component_members():
    assert analyze_component_members("") == (True, [])
    assert analyze_component_members("$component(({ props }) => props.title)") == (
        True, [("props", "title", 26, 31, 32, 37)])
    assert analyze_component_members('$component(({ props }) => props["title"])') == (
        True, [("props", "title", 26, 31, 33, 38)])
    assert analyze_component_members("\u00e9; $component(({ props }) => props.title)") == (
        True, [("props", "title", 30, 35, 36, 41)])
    assert analyze_component_members("$component(({ props }) => props!.title)") == (False, [])


def test_many_rows_with_any_text():
    """Long results (built in one step on PyPy) keep every name exactly:
    empty, NUL, non-ASCII and astral names among them."""
    names = ["", "\0", "\u00e9\U0001F600", "a\0b", "x"] * 3
    body = "; ".join(f"scope[{name!r}] = {i}" for i, name in enumerate(names))
    src = "$component(({ scope }) => { " + body + " })"
    writes = analyze_component_scope_writes(src)
    assert [w[0] for w in writes] == names
    data = src.encode()
    for i, (name, ns, ne, vs, ve) in enumerate(writes):
        assert data[ns + 1:ne - 1].decode() == repr(name)[1:-1]
        assert data[vs:ve] == str(i).encode()
    analysed, free, bindings, writes2 = analyze_component_source(src)
    assert writes2 == writes
    assert bindings[0][4] == [(w[1] - 6, w[1] - 1) for w in writes]


def test_positional_calls_answer_as_keyword_calls():
    """On PyPy a call with the text by position takes the entry run by the
    interpreter (answers packed by the native half), while a keyword call goes
    to the native function: both give the same answers on generated scripts,
    Alpine texts, escaped and non-ASCII names among them."""
    texts = component_scripts(150, seed=5) + [
        "$component(({ scope, 'pro\\u0070s': p }) => { scope['\\u00e9\\0'] = p; scope.\\u0061 = q })",
        "\u00e9; $component(({ props, state: s }) => { s.x; s.y = props; props['t\U0001F600'] })",
        "let a; let a;", "a); (b", "",
    ]
    for text in texts:
        assert analyze_component_source(text) == analyze_component_source(input=text)
        assert analyze_component_scope_writes(text) == analyze_component_scope_writes(input=text)
        assert analyze_component_members(text) == analyze_component_members(input=text)
        for mode in ("expression", "statement"):
            assert analyze_browser_source(text, mode) == analyze_browser_source(input=text, mode=mode)


def test_deep_scripts_on_small_and_large_threads():
    """The deepest trees the parser accepts are analysed where the thread's
    stack has room for them, and refused (never a crash) on a thread of 256 KB,
    since the module starts no threads of its own."""
    deep = "$component(({ scope }) => " + "[" * 490 + "scope.a = props.b" + "]" * 490 + ")"
    expression = "(" * 490 + "a" + ")" * 490
    long_chain = "$component(({ props }) => props" + ".b" * 3000 + ")"
    analysed = [
        [("a", 522, 523, 526, 533)],
        (True, [("a", 490, 491)]),
        (True, [("props", "b", 26, 31, 32, 33)]),
    ]
    refused = [[], (False, []), (False, [])]

    def on_thread(stack_size):
        return on_thread_with_stack(stack_size, lambda: [
            analyze_component_source(deep)[3],
            analyze_browser_source(expression, "expression"),
            analyze_component_members(long_chain),
        ])

    assert on_thread(32 << 20) == analysed
    small = on_thread(256 * 1024)
    assert all(got in (ok, no) for got, ok, no in zip(small, analysed, refused)), small
