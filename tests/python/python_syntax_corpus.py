"""Corpus of Python expressions for the Python front end's differential tests
and benchmark, and the runner of the build's python_syntax_dump tool.

The corpus is every maximal expression (an expression that is not part of a
larger expression) of the Python standard library's source files that
CPython's own parser accepts on its own in 3.10 syntax, deduplicated and
sorted. It is computed at test time with the `ast` module.
"""
import ast
import json
import os
import pathlib
import subprocess
import tempfile
import tokenize

from build_tools import find_build_tool

STDLIB = pathlib.Path("/usr/lib/python3.11")


def find_dump_tool():
    """The python_syntax_dump executable of the current build, or None."""
    return find_build_tool("src/python_syntax/python_syntax_dump")


def line_starts(source: bytes):
    """Byte offset of the start of each line; lines end at LF, CR LF or CR."""
    starts = [0]
    for line in source.splitlines(keepends=True):
        starts.append(starts[-1] + len(line))
    return starts


def _maximal_expressions(tree):
    stack = [(tree, False)]
    while stack:
        node, inside_expr = stack.pop()
        is_expr = isinstance(node, ast.expr)
        if is_expr and not inside_expr:
            yield node
        for child in ast.iter_child_nodes(node):
            stack.append((child, inside_expr or is_expr))


def stdlib_expressions(root=STDLIB):
    """The sorted, deduplicated expression texts of the corpus."""
    seen = set()
    for path in sorted(root.rglob("*.py")):
        try:
            raw = path.read_bytes()
            encoding, _ = tokenize.detect_encoding(iter(raw.splitlines(keepends=True)).__next__)
            tree = ast.parse(raw)
        except (SyntaxError, ValueError, UnicodeDecodeError, LookupError):
            continue
        starts = line_starts(raw)
        for node in _maximal_expressions(tree):
            start = starts[node.lineno - 1] + node.col_offset
            end = starts[node.end_lineno - 1] + node.end_col_offset
            try:
                seen.add(raw[start:end].decode(encoding))
            except UnicodeDecodeError:
                continue
    accepted = []
    for text in sorted(seen):
        try:
            ast.parse(text, mode="eval", feature_version=(3, 10))
        except (SyntaxError, ValueError, RecursionError, MemoryError):
            continue
        accepted.append(text)
    return accepted


def write_records(texts, path):
    with open(path, "wb") as f:
        for text in texts:
            data = text.encode("utf-8", "surrogatepass")
            f.write(b"%d\n" % len(data))
            f.write(data)
            f.write(b"\n")


def run_dump(tool, texts, *args):
    """Runs the tool over `texts`; returns one decoded JSON result per text."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "input.rec")
        write_records(texts, path)
        out = subprocess.run([str(tool), *args, path], check=True, stdout=subprocess.PIPE).stdout
    lines = out.decode("utf-8").split("\n")[:-1]
    assert len(lines) == len(texts)
    return [json.loads(line) for line in lines]


def run_bench(tool, texts, rounds):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "input.rec")
        write_records(texts, path)
        out = subprocess.run([str(tool), "--bench", str(rounds), path], check=True,
                             stdout=subprocess.PIPE).stdout
    return json.loads(out)
