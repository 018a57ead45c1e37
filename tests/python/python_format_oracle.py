"""The reference formatter for the Python formatter's differential test and
benchmark: Debian's Black 23.1, run by /usr/bin/python3 (the only interpreter
that can import it), from a copy whose indentation unit is patched from 4 to 2
columns (the indent string and the three places that count 4 columns per
level).

    /usr/bin/python3 python_format_oracle.py --widths 0,10 RECORDS OUT
        writes one JSON object per record and width: {"module": text} or
        {"error": message}, Black's formatting of the wrapper module
        "x((\\n" + expression + "\\n))\\n" at W + 2 columns.
    /usr/bin/python3 python_format_oracle.py --bench ROUNDS --width W RECORDS
        prints {"expressions": N, "rounds": R, "seconds": S}.
"""
import json
import multiprocessing
import os
import pathlib
import shutil
import sys
import tempfile
import time

SITE = pathlib.Path("/usr/lib/python3/dist-packages")


def patch_black(root):
    """Copies Black into `root` and patches its indent to 2 columns."""
    for name in ("black", "blib2to3"):
        shutil.copytree(SITE / name, pathlib.Path(root) / name,
                        ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(SITE / "_black_version.py", root)
    lines = pathlib.Path(root) / "black" / "lines.py"
    text = lines.read_text()
    assert text.count('indent = "    " * self.depth') == 1
    assert text.count("length = 4 * line.depth") == 2
    text = text.replace('indent = "    " * self.depth', 'indent = "  " * self.depth')
    text = text.replace("length = 4 * line.depth", "length = 2 * line.depth")
    lines.write_text(text)
    linegen = pathlib.Path(root) / "black" / "linegen.py"
    text = linegen.read_text()
    assert text.count("length = 4 * line.depth") == 1
    linegen.write_text(text.replace("length = 4 * line.depth", "length = 2 * line.depth"))


def import_black(root):
    sys.path.insert(0, str(root))
    import black
    assert pathlib.Path(black.__file__).parent == pathlib.Path(root) / "black"
    return black


def read_records(path):
    data = pathlib.Path(path).read_bytes()
    out, pos = [], 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        n = int(data[pos:nl])
        out.append(data[nl + 1:nl + 1 + n].decode("utf-8", "surrogatepass"))
        pos = nl + 2 + n
    return out


_black = None
_modes = {}


def _init(root):
    global _black
    _black = import_black(root)


def mode(width):
    if width not in _modes:
        _modes[width] = _black.Mode(line_length=width + 2, string_normalization=False,
                                    target_versions={_black.TargetVersion.PY310})
    return _modes[width]


def format_one(job):
    text, width = job
    try:
        return {"module": _black.format_str("x((\n" + text + "\n))\n", mode=mode(width))}
    except Exception as e:  # Black's parse errors and its own failures
        return {"error": "%s: %s" % (type(e).__name__, str(e)[:200])}


def main():
    args = sys.argv[1:]
    widths, rounds = [], 0
    while args and args[0].startswith("--"):
        flag, value = args[0], args[1]
        args = args[2:]
        if flag in ("--widths", "--width"):
            widths = [int(w) for w in value.split(",")]
        elif flag == "--bench":
            rounds = int(value)
    texts = read_records(args[0])
    with tempfile.TemporaryDirectory() as root:
        patch_black(root)
        if rounds:
            _init(root)
            start = time.perf_counter()
            for _ in range(rounds):
                for t in texts:
                    format_one((t, widths[0]))
            print(json.dumps({"expressions": len(texts), "rounds": rounds,
                              "seconds": time.perf_counter() - start}))
            return
        jobs = [(t, w) for t in texts for w in widths]
        processes = int(os.environ.get("ZELVO_ORACLE_JOBS", "2"))
        with multiprocessing.Pool(processes, initializer=_init, initargs=(root,)) as pool:
            results = pool.map(format_one, jobs, chunksize=64)
        with open(args[1], "w", encoding="utf-8", errors="surrogatepass") as f:
            for r in results:
                f.write(json.dumps(r) + "\n")


if __name__ == "__main__":
    main()
