"""safe_eval over corpora of valid expressions.

- Equivalence (both interpreters): evaluating the rewrite of each expression of
  safe_eval_corpus.EXPRESSIONS with the pass-through runtime gives the same
  value (or raises the same exception type) and leaves the same variables as
  evaluating the expression itself; the rewrite runs without builtins, so any
  name that escaped the rewrite would fail.
- Structure (CPython, whose `ast` and `symtable` are the oracle): every rewrite
  of the corpus, of extra valid expressions and of a sample of the standard
  library's expressions compiles, calls only the runtime functions, accesses no
  attribute or item, and reads no free name but `context`, `source` and the
  runtime functions.
- Robustness: random edits of the corpus are refused with SyntaxError or
  rewritten, safely by structure wherever CPython accepts the edited text.
"""
import builtins
import platform

import pytest

import _native
import safe_eval_corpus as corpus

safe_eval = _native.safe_eval.safe_eval

IS_CPYTHON = platform.python_implementation() == "CPython"


@pytest.mark.parametrize("source", corpus.EXPRESSIONS)
def test_rewrite_evaluates_like_the_original(source):
    rewritten = safe_eval(source)
    data = corpus.make_data()
    original_names = dict(data, __builtins__=builtins)
    expected = corpus.evaluate(source, original_names)

    context = dict(data)  # the same objects as the original sees
    names = dict(corpus.runtime(source), context=context, source=source, __builtins__={})
    got = corpus.evaluate(rewritten, names)

    assert got == expected, (source, rewritten)
    del original_names["__builtins__"]
    assert context == original_names, (source, rewritten)


needs_reference = pytest.mark.skipif(not IS_CPYTHON, reason="the structural oracle is CPython's ast")


@needs_reference
@pytest.mark.parametrize("source", corpus.EXPRESSIONS + corpus.REWRITE_ONLY)
def test_rewrite_structure(source):
    assert corpus.structure_problem(safe_eval(source)) is None, source


REFUSAL_PREFIXES = ("Validation Error: ", "SyntaxError: ")


@needs_reference
def test_rewrite_structure_over_the_standard_library():
    import python_syntax_corpus

    # Every 8th maximal expression of the standard library keeps this quick.
    sample = python_syntax_corpus.stdlib_expressions()[::8]
    refused = 0
    problems = []
    for source in sample:
        try:
            rewritten = safe_eval(source)
        except SyntaxError as e:
            # Only the sandbox's own refusals: every sample text parses.
            assert e.args[0].startswith(REFUSAL_PREFIXES), (source, e.args[0])
            refused += 1
            continue
        problem = corpus.structure_problem(rewritten)
        if problem:
            problems.append((source, rewritten, problem))
    assert not problems[:5]
    assert refused < len(sample) // 20


def test_mutated_expressions_are_refused_or_rewritten_safely():
    # Random edits of the corpus: every text is either refused with
    # SyntaxError or rewritten; under CPython a rewrite must also be safe by
    # structure whenever CPython itself accepts the edited text.
    import random
    import warnings

    rng = random.Random(5)
    accepted = 0
    base = corpus.EXPRESSIONS + corpus.REWRITE_ONLY
    alphabet = list("()[]{}:=,.*'\"#\\\n\r fxtrab01!<>+-") + [
        "lambda ", " for ", " in ", " if ", "async ", "await ", "yield ", "\x00", "\u00e9"]
    problems = []
    for _ in range(3000):
        text = rng.choice(base)
        for _ in range(rng.randint(1, 3)):
            at = rng.randint(0, len(text))
            if rng.random() < 0.5:
                text = text[:at] + rng.choice(alphabet) + text[at:]
            else:
                text = text[:at] + text[at + 1:]
        try:
            rewritten = safe_eval(text)
        except SyntaxError:
            continue
        accepted += 1
        if not IS_CPYTHON:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # invalid escapes in edited strings
            problem = corpus.structure_problem(rewritten)
        if problem is None:
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                compile("(\n" + text + "\n)", "<edited>", "eval")
        except SyntaxError:
            if problem.startswith("does not compile"):
                continue  # invalid Python that our parser leaves to the compiler
        problems.append((text, rewritten, problem))
    assert not problems[:5]
    assert accepted > 500
