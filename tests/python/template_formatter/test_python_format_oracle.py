"""Differential test of the Python code formatter (src/python_format) against
the reference formatter on this machine, Debian's Black 23.1, with its indent
patched from 4 to 2 columns (python_format_oracle.py; run by /usr/bin/python3,
a test-time oracle only).

Corpus: the expressions of the standard library that the Python parser's
differential test extracts (python_syntax_corpus.py), at the widths W = 0, 2,
10, 20, 40, 60, 80 and 100. By default a deterministic sample of 3000
expressions is checked; ZELVO_FULL_FORMAT_ORACLE=1 checks all of them (about
81,000, a few minutes). Black's results are cached in the temporary
directory under the hash of their input, so a second run (the sanitizer
build, another interpreter) does not run Black again.

For every expression and width the build's python_format_tool formats the
wrapper module "x((\\n" + expression + "\\n))\\n" at W + 2 columns, and runs
the template formatter's adapter (format_python_expression) on the expression
and again on its result. Checked:
- comment-free expressions print byte for byte as Black prints the same
  module with Mode(line_length=W + 2, string_normalization=False,
  target_versions={PY310});
- every adapter result passes the adapter's checks (same syntax tree, same
  comment signatures), comments included;
- formatting a result again changes nothing (idempotence), comments included.

Intended differences from the reference, not compared byte for byte:
- An expression that is wholly one parenthesized group (`(a + b)`, `(a, b)`)
  prints without those parentheses inside the wrapper; the wrapper's own
  parentheses hold it. Otherwise a result kept as "(", lines, ")" would move
  one level deeper each time it is formatted again.
- A statement holding a token that spans lines (a multi-line string) prints
  without indentation, so that the adapter's dedent never cuts into the
  string's own lines.
- Comments: a comment inside brackets makes those brackets split so that it
  stays after its token (Black joins `x((a # note\\n))` into one line with the
  comment at its end), and no trailing comma is added after an item that
  carries a comment. Expressions with comments are therefore not compared
  with Black, only checked and formatted twice.
- Black's rules for `# type:` comments are not reproduced.
- Expressions that Black cannot parse (none in this corpus) are skipped.
"""
import hashlib
import io
import json
import os
import platform
import random
import subprocess
import tempfile
import tokenize

import pytest

import python_syntax_corpus as corpus

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # the shared test helpers
WIDTHS = [0, 2, 10, 20, 40, 60, 80, 100]
REFERENCE = "/usr/bin/python3"

pytestmark = pytest.mark.skipif(
    platform.python_implementation() != "CPython", reason="the corpus is extracted with CPython's ast"
)


def find_tool():
    dump = corpus.find_dump_tool()
    if dump is None:
        return None
    tool = dump.parents[1] / "python_format" / "python_format_tool"
    return tool if tool.exists() else None


def reference_available():
    return subprocess.run([REFERENCE, "-c", "import black"], capture_output=True).returncode == 0


def run_tool(tool, texts, widths):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "input.rec")
        corpus.write_records(texts, path)
        out = subprocess.run([str(tool), "--widths", ",".join(map(str, widths)), path],
                             check=True, stdout=subprocess.PIPE).stdout
    return [json.loads(line) for line in out.decode("utf-8", "surrogatepass").splitlines()]


def run_reference(texts, widths):
    """Black's results, cached in the temporary directory under the hash of
    the input records, the widths and the oracle script."""
    digest = hashlib.sha256()
    for t in texts:
        data = t.encode("utf-8", "surrogatepass")
        digest.update(b"%d\n" % len(data) + data)
    digest.update(repr(widths).encode())
    with open(os.path.join(HERE, "python_format_oracle.py"), "rb") as f:
        digest.update(f.read())
    cache_dir = os.path.join(tempfile.gettempdir(), "zelvo-python-format-oracle")
    cache = os.path.join(cache_dir, digest.hexdigest() + ".jsonl")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8", errors="surrogatepass") as f:
            return [json.loads(line) for line in f]
    results = compute_reference(texts, widths)
    os.makedirs(cache_dir, exist_ok=True)
    partial = cache + ".%d" % os.getpid()
    with open(partial, "w", encoding="utf-8", errors="surrogatepass") as f:
        for r in results:
            f.write(json.dumps(r) + "\n")
    os.replace(partial, cache)
    return results


def compute_reference(texts, widths):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "input.rec")
        out = os.path.join(tmp, "output.jsonl")
        corpus.write_records(texts, path)
        subprocess.run([REFERENCE, os.path.join(HERE, "python_format_oracle.py"),
                        "--widths", ",".join(map(str, widths)), path, out], check=True)
        with open(out, encoding="utf-8", errors="surrogatepass") as f:
            return [json.loads(line) for line in f]


def significant_tokens(text):
    try:
        toks = list(tokenize.generate_tokens(io.StringIO(text).readline))
    except (tokenize.TokenError, SyntaxError):
        return None
    return toks


def compared_with_reference(text):
    """False for expressions whose layout differs on purpose (see above)."""
    toks = significant_tokens(text)
    if toks is None:
        return False
    if any(t.type == tokenize.COMMENT for t in toks):
        return False
    if any(t.type == tokenize.STRING and "\n" in t.string for t in toks):
        return False
    sig = [t for t in toks if t.type not in (tokenize.NL, tokenize.NEWLINE, tokenize.INDENT,
                                             tokenize.DEDENT, tokenize.ENDMARKER)]
    if len(sig) > 2 and sig[0].string == "(" and sig[-1].string == ")":
        depth = 0
        for i, t in enumerate(sig):
            depth += t.string in "([{" and t.type == tokenize.OP
            depth -= t.string in ")]}" and t.type == tokenize.OP
            if depth == 0:
                return i != len(sig) - 1
    return True


@pytest.fixture(scope="module")
def expressions():
    texts = corpus.stdlib_expressions()
    if os.environ.get("ZELVO_FULL_FORMAT_ORACLE") == "1":
        return texts
    return random.Random(20230).sample(texts, min(3000, len(texts)))


def test_layout_matches_reference_and_results_are_stable(expressions):
    tool = find_tool()
    if tool is None:
        pytest.fail("python_format_tool is not built (set ZELVO_BUILD_DIR)")
    if not reference_available():
        pytest.skip("Black is not importable by /usr/bin/python3")
    ours = run_tool(tool, expressions, WIDTHS)
    reference = run_reference(expressions, WIDTHS)
    assert len(ours) == len(reference) == len(expressions) * len(WIDTHS)
    mismatches, failures, unstable = [], [], []
    compared = 0
    for i, text in enumerate(expressions):
        check_layout = compared_with_reference(text)
        for j, width in enumerate(WIDTHS):
            got, want = ours[i * len(WIDTHS) + j], reference[i * len(WIDTHS) + j]
            if "error" in got:
                failures.append((text, width, got["error"]))
            elif got.get("again") != got["result"]:
                unstable.append((text, width, got["result"], got.get("again", got.get("again_error"))))
            if check_layout and "module" in want:
                compared += 1
                if got.get("module") != want["module"]:
                    mismatches.append((text, width, want["module"], got.get("module", got.get("module_error"))))
    assert compared > len(expressions) * len(WIDTHS) // 2
    assert not mismatches, "%d layouts differ from the reference, first: %r" % (len(mismatches), mismatches[:3])
    assert not failures, "%d adapter failures, first: %r" % (len(failures), failures[:3])
    assert not unstable, "%d results change when formatted again, first: %r" % (len(unstable), unstable[:3])
