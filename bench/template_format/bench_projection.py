"""The contract projection on realistic pages of 10 KB, 100 KB and 1 MB, and on
the deepest nesting the parser accepts, through the native driver (the
projection has no Python entry of its own; verification builds it twice per
`format_template` call).

    python3 bench/template_format/bench_projection.py [build-dir]

Prints the driver's JSON lines; time per byte should stay flat as pages grow.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "template_parser"))
from corpus import zelvo_page  # noqa: E402


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    driver = os.path.join(build, "bench", "template_format", "bench_projection_native")
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for size in (10_000, 100_000, 1_000_000):
            path = os.path.join(tmp, f"page-{size // 1000}k.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(zelvo_page(size))
            files.append(path)
        deep = os.path.join(tmp, "deep-1024.html")
        with open(deep, "w", encoding="utf-8") as f:
            f.write("<div>" * 1024 + "{{ x }}" + "</div>" * 1024)
        files.append(deep)
        subprocess.run([driver, "5", *files], check=True)


if __name__ == "__main__":
    main()
