"""The module entry: submodules, their export lists, exception types and constants."""
import importlib
import os
import platform
import shutil
import subprocess
import sys
import textwrap
import types

import pytest

import _native

IS_PYPY = platform.python_implementation() == "PyPy"

SUBMODULES = [
    "ownership",
    "html_transform",
    "client_graph",
    "i18n",
    "safe_eval",
    "template_formatter",
    "template_parser",
]


def test_submodules_in_order():
    assert _native.__all__ == SUBMODULES
    for name in SUBMODULES:
        module = getattr(_native, name)
        assert isinstance(module, types.ModuleType)
        assert module.__name__ == name
        assert module.__doc__ is None
        assert isinstance(module.__all__, list)
        for member in module.__all__:
            assert hasattr(module, member)


def test_reimport_returns_the_same_objects():
    again = importlib.import_module("_native")
    assert again is _native
    assert again.client_graph is _native.client_graph
    assert (
        again.template_parser.HTML_VOID_ELEMENTS is _native.template_parser.HTML_VOID_ELEMENTS
    )


def test_submodules_are_not_importable_by_dotted_name():
    from _native import client_graph  # attribute import works

    assert client_graph is _native.client_graph
    assert "_native.client_graph" not in sys.modules
    with pytest.raises(ImportError):
        importlib.import_module("_native.client_graph")


def test_function_registration():
    fn = _native.client_graph.canonical_json_and_revision
    assert _native.client_graph.__all__ == ["canonical_json_and_revision"]
    assert fn.__module__ == "client_graph"
    if not IS_PYPY:  # PyPy's built-in functions do not expose __self__
        assert fn.__self__ is _native.client_graph
    assert fn.__text_signature__ == "(value)"
    assert fn.__doc__.startswith(
        "Canonicalize one strict client-graph JSON value and hash those exact bytes."
    )


@pytest.mark.parametrize(
    "submodule, name, qualified_module, base",
    [
        ("template_formatter", "TemplateFormatError", "zelvo_core.template_formatter", ValueError),
        ("i18n", "I18nCompileError", "zelvo_core.i18n", ValueError),
        ("ownership", "UnsupportedRetirement", "zelvo_core._ownership", Exception),
    ],
)
def test_exception_types(submodule, name, qualified_module, base):
    exc = getattr(getattr(_native, submodule), name)
    assert exc.__name__ == name
    assert exc.__module__ == qualified_module
    assert exc.__doc__ is None
    assert issubclass(exc, base)
    assert exc.__bases__ == (base,)


def test_unsupported_retirement_is_not_a_value_error():
    assert not issubclass(_native.ownership.UnsupportedRetirement, ValueError)


def test_template_constants():
    tp = _native.template_parser
    assert tp.__all__[-4:] == [
        "HTML_VOID_ELEMENTS",
        "RESERVED_TAG_NAMES",
        "ZELVO_DIRECTIVE_NAMES",
        "STRUCTURAL_TAG_ATTRIBUTE_NAMES",
    ]
    assert type(tp.HTML_VOID_ELEMENTS) is frozenset and len(tp.HTML_VOID_ELEMENTS) == 14
    assert {"br", "img", "wbr"} <= tp.HTML_VOID_ELEMENTS
    assert tp.RESERVED_TAG_NAMES == frozenset(
        ["z-if", "z-elif", "z-else", "z-for", "z-empty", "z-raw", "z-fill", "z-slot"]
    )
    assert type(tp.ZELVO_DIRECTIVE_NAMES) is frozenset and len(tp.ZELVO_DIRECTIVE_NAMES) == 10
    assert "z-raw" in tp.RESERVED_TAG_NAMES and "z-raw" not in tp.ZELVO_DIRECTIVE_NAMES
    assert "z-bind" in tp.ZELVO_DIRECTIVE_NAMES and "z-bind" not in tp.RESERVED_TAG_NAMES

    mapping = tp.STRUCTURAL_TAG_ATTRIBUTE_NAMES
    assert isinstance(mapping, types.MappingProxyType)
    assert list(mapping) == [
        "z-if", "z-elif", "z-else", "z-for", "z-empty", "z-raw", "z-fill", "z-slot",
    ]
    assert mapping["z-else"] == frozenset() and type(mapping["z-else"]) is frozenset
    assert mapping["z-fill"] == frozenset(["name", "z-name", "data", "fallback", "z-bind"])
    assert len(mapping["z-slot"]) == 10
    with pytest.raises(TypeError):
        mapping["z-if"] = frozenset()


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
def test_only_the_entry_point_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", _native.__file__],
                         capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit__native"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime reserves address space beyond any limit")
def test_allocation_failure_is_memory_error():
    """Native memory running out inside a call raises MemoryError; the process
    carries on."""
    code = textwrap.dedent("""
        import resource, _native
        with open("/proc/self/status") as f:
            size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
        limit = size + (128 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        value = ["x" * (1 << 20)] * 1024  # 1 GiB once written out
        try:
            _native.client_graph.canonical_json_and_revision(value)
        except MemoryError:
            print("MemoryError")
        print(_native.safe_eval.safe_eval("a.b").startswith("attribute("))
    """)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.split() == ["MemoryError", "True"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime reserves address space beyond any limit")
def test_allocation_failure_at_any_point_is_memory_error():
    """Memory running out at any point of a large call, swept in small steps
    of the address-space limit, is MemoryError and nothing else: PyPy
    reports a str it cannot allocate as a SystemError that wraps the
    MemoryError."""
    code = textwrap.dedent("""
        import gc, resource, _native
        tp = _native.template_parser

        def vm_size():
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

        template = tp.parse_template('<p class="a">{{ x.y }}</p>' * 80_000)  # 2 MB, 7 MB of code
        expression = "[" + "a.b, " * 400_000 + "]"  # 2 MB, 80 MB once rewritten
        sweeps = [(lambda: tp.compile_template(template), range(1, 25)),
                  (lambda: _native.safe_eval.safe_eval(expression), range(50, 130, 6))]
        outcomes = set()
        for call, extras in sweeps:
            for extra in extras:
                gc.collect()
                resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (extra << 20), resource.RLIM_INFINITY))
                try:
                    call()
                    outcomes.add("done")
                except MemoryError:
                    outcomes.add("MemoryError")
                except Exception as e:
                    outcomes.add("%s at +%d MB: %s" % (type(e).__name__, extra, e))
                finally:
                    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(sorted(outcomes))
    """)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "['MemoryError', 'done']"
