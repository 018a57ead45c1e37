"""Differential test of analyze_component_source, analyze_component_scope_writes
and analyze_component_members against a second implementation of the same
walks written in JavaScript over acorn and eslint-scope
(tests/node/component_oracle.js, pinned by tests/node/package-lock.json), on
generated component scripts (script_analysis_corpus.py) and hand-written ones.

Compared for every script: whether it is analysed, and when it is, the free
names, the binding facts, the scope writes and the context members, every
offset in UTF-8 bytes.

Intended differences, not compared:
- Scripts that one side accepts and the other refuses are counted, not
  failed, where the front ends' differential test already lists the reason
  (acorn accepts a few forms the language refuses); the corpus avoids them,
  and the test fails when more than a few per cent differ.
- eslint-scope counts a default of a whole parameter pattern
  (`({ props } = {}) =>`) as a write of the names inside; the oracle drops
  those writes, as the analyses' semantic model never makes them.
"""
import _native
from node_oracle import NODE, NODE_DIR, requires_oracles, run_records
from script_analysis_corpus import component_scripts

tp = _native.template_parser
pytestmark = requires_oracles

HAND_WRITTEN = [
    "$component(({ props, state: s }) => { s.x; s.y = props })",
    "$component(({ scope }) => { scope.a = 1; scope = {}; scope.b = 2 })",
    "$component(({ scope }) => { Object.assign(scope, { a: 1 }, { b: 2 }) })",
    "$component(({ scope }) => (scope.ready = true))",
    "$component(({ scope }) => { { let scope = {}; scope.a = 1 } })",
    "$component(({ scope }) => { scope.a = 1; scope ??= {}; scope.b = 2; [scope] = [o]; scope.c = 3 })",
    "$component({ init({ props }) { props.a }, init({ scope }) { scope.b = props } })",
    "$component(({ props } = {}) => props.title + props['\u00e9'] + props[\"ti\\x74le\"])",
    "const total = 1; function f() { let x } $component(() => { console.log(total, x) })",
    "import { $component } from 'x'; $component(({ props }) => props.a)",
    "$component(({ props }) => { props.a; function g(props) { props.b } const h = () => props.c })",
    "/* \u00e9\U0001F600 */ $component(({ data, scope: s }) => { s[`k`] = data.v; Object?.assign(s, { 'q': 1 }) })",
]


def _batch(sources):
    return run_records([NODE, str(NODE_DIR / "component_oracle.js")], sources)


def ours(source):
    analysed, free, bindings, writes = tp.analyze_component_source(source)
    assert tp.analyze_component_scope_writes(source) == writes
    members_analysed, members = tp.analyze_component_members(source)
    assert members_analysed == analysed
    if not analysed:
        return {"ok": False}
    return {
        "ok": True,
        "free": [list(u) for u in free],
        "bindings": [[k, n, s, e, [list(r) for r in refs]] for k, n, s, e, refs in bindings],
        "writes": [list(w) for w in writes],
        "members": [list(m) for m in members],
    }


def compare(sources):
    theirs = _batch(sources)
    failures, acceptance, analysed = [], [], 0
    for source, their in zip(sources, theirs):
        our = ours(source)
        if our["ok"] != their["ok"]:
            acceptance.append((source, our["ok"]))
            continue
        analysed += our["ok"]
        if our != their:
            failures.append((source, our, their))
    return failures, acceptance, analysed


def test_hand_written_scripts():
    failures, acceptance, analysed = compare(HAND_WRITTEN)
    assert not acceptance
    assert analysed == len(HAND_WRITTEN)
    assert not failures, failures[0]


def test_generated_scripts():
    sources = component_scripts(1500)
    failures, acceptance, analysed = compare(sources)
    assert not failures, failures[0]
    assert len(acceptance) <= len(sources) // 50, acceptance[:5]
    # The corpus is made mostly of scripts that parse.
    assert analysed >= len(sources) // 2
