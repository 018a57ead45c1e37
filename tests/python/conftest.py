import os
import pathlib
import sys

import pytest

# The tests are grouped by submodule in folders below this one; the helpers
# they share (corpora, reference implementations, runtimes) live here.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def pytest_configure(config):
    # The module under test is always the one the test script just built.
    expected = os.environ.get("ZELVO_NATIVE_DIR")
    import _native

    if expected:
        actual = pathlib.Path(_native.__file__).resolve().parent
        if actual != pathlib.Path(expected).resolve():
            raise pytest.UsageError(f"_native loaded from {actual}, expected {expected}")
