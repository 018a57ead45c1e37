import os
import pathlib

import pytest


def pytest_configure(config):
    # The module under test is always the one the test script just built.
    expected = os.environ.get("ZELVO_NATIVE_DIR")
    import _native

    if expected:
        actual = pathlib.Path(_native.__file__).resolve().parent
        if actual != pathlib.Path(expected).resolve():
            raise pytest.UsageError(f"_native loaded from {actual}, expected {expected}")
