"""What the differential tests against the node oracles share (tests/node,
pinned by its package-lock.json; scripts/bootstrap installs them): where node
and the oracles are, the mark that skips a test without them, and one batch
run over a file of records.
"""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
NODE_DIR = ROOT / "tests" / "node"
NODE = shutil.which("node")

requires_oracles = pytest.mark.skipif(
    NODE is None or not (NODE_DIR / "node_modules" / "acorn").is_dir()
    or not (NODE_DIR / "node_modules" / "eslint-scope").is_dir(),
    reason="node and the npm oracles (scripts/bootstrap installs them) are needed",
)


def write_records(sources):
    """A new file of records "<byte length>\\n<bytes>\\n", one per source (str
    sources are written as UTF-8); the caller removes it."""
    fd, name = tempfile.mkstemp(suffix=".rec")
    with os.fdopen(fd, "wb") as f:
        for s in sources:
            b = s.encode() if isinstance(s, str) else s
            f.write(b"%d\n" % len(b) + b + b"\n")
    return name


def run_records(cmd, sources):
    """The JSON line that `cmd` followed by the records' file name prints for
    each source, in order."""
    path = write_records(sources)
    # The sanitizer run preloads its runtime into the interpreter; node must not inherit it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    try:
        out = subprocess.run(cmd + [path], check=True, capture_output=True, timeout=600, env=env).stdout
    finally:
        os.unlink(path)
    # One JSON record per "\n": str.splitlines would also cut at the U+2028
    # that JSON.stringify leaves unescaped inside strings.
    lines = out.decode().split("\n")[:-1]
    assert len(lines) == len(sources)
    return [json.loads(line) for line in lines]
