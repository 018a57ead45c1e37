import _native


def test_imports():
    assert _native.__name__ == "_native"
