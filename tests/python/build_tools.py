"""The executables of the current build that the tests and benchmarks run."""
import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]


def find_build_tool(relative):
    """The executable at `relative` (a path such as "src/js_syntax/js_syntax_dump")
    below the current build directory, or None: the build named by
    ZELVO_BUILD_DIR, the one the test runner's ZELVO_NATIVE_DIR
    (<build>/python/<interpreter>) lies in, then build/ and build-asan/."""
    candidates = []
    if os.environ.get("ZELVO_BUILD_DIR"):
        candidates.append(pathlib.Path(os.environ["ZELVO_BUILD_DIR"]))
    if os.environ.get("ZELVO_NATIVE_DIR"):
        candidates.append(pathlib.Path(os.environ["ZELVO_NATIVE_DIR"]).resolve().parents[1])
    candidates += [ROOT / "build", ROOT / "build-asan"]
    for build in candidates:
        tool = build / relative
        if tool.exists():
            return tool
    return None


def parse_bench_args(parser, rounds):
    """For the benchmarks that run build tools: adds --build and --rounds (whose
    default is `rounds`) to `parser`, parses the command line and makes
    find_build_tool look in that build first."""
    parser.add_argument("--build", default=None, help="build directory (default: ZELVO_BUILD_DIR or build/)")
    parser.add_argument("--rounds", type=int, default=rounds)
    args = parser.parse_args()
    if args.build:
        os.environ["ZELVO_BUILD_DIR"] = args.build
    return args


def require_tool(tool, name):
    """`tool` (a path or None); exits with "<name> is not built" when it is missing."""
    if tool is None or not tool.exists():
        raise SystemExit(f"{name} is not built")
    return tool
