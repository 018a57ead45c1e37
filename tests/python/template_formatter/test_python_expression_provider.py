"""template_formatter.python_expression_provider: the identity of the
built-in Python expression formatter."""
import re

import pytest

import _native


def test_identity_is_constant_and_takes_no_arguments():
    provider = _native.template_formatter.python_expression_provider
    first = provider()
    assert first == provider()
    assert re.fullmatch(r"[a-z0-9_.-]+@\d+(\.\d+)*\+[0-9a-f]{10}", first)
    assert "python_expression_provider" in _native.template_formatter.__all__
    assert provider.__doc__ == "Return the pinned identity of the built-in Python expression formatter."
    assert provider.__text_signature__ == "()"
    with pytest.raises(TypeError):
        provider(1)
