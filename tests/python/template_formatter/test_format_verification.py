"""The proof of a formatted result, seen from Python.

`_format_template_with_fault` (a test hook outside `__all__`) formats a
template and verifies the result with one step's check damaged; each step
must refuse, and the refusal must arrive as `TemplateFormatError` with the
step's exact message, code "zelvo.format.invariant", no range and no
diagnostic (step 4 passes the association failure on with its own range)."""
import pytest

import _native

tf = _native.template_formatter
TemplateFormatError = tf.TemplateFormatError
hook = tf._format_template_with_fault

SOURCE = "<div>{# c #}<p>a</p> <p>b</p></div>"
FORMATTED = "<div>\n  {# c #}\n  <p>a</p>\n  <p>b</p>\n</div>"

STEPS = [
    (1, "formatted template does not match the deterministic structural edit plan"),
    (3, "formatted template did not reparse: Parse error: "),
    (4, "comment span does not match its source content"),
    (5, "formatted template changed the canonical markup comment inventory"),
    (6, "formatted template changed protected suppression bytes"),
    (7, "formatted template changed a verbatim body"),
    (8, "formatted template was not byte-idempotent"),
]


def test_hook_is_private_and_sound_results_pass():
    assert "_format_template_with_fault" not in tf.__all__
    assert tf.format_template(SOURCE) == FORMATTED


@pytest.mark.parametrize("step,message", STEPS)
def test_each_step_refuses_with_its_message(step, message):
    with pytest.raises(TemplateFormatError) as info:
        hook(SOURCE, step)
    e = info.value
    assert e.code == "zelvo.format.invariant"
    assert str(e) == e.message
    assert e.diagnostic is None
    if message.endswith(": "):
        assert e.message.startswith(message), e.message
    else:
        assert e.message == message
    # Errors that the proof makes itself carry no range; the association
    # failure of step 4 keeps the range of the comment it could not place.
    assert e.range == ((0, 11) if step == 4 else None)


def test_a_changed_structure_reports_both_listings_in_full():
    with pytest.raises(TemplateFormatError) as info:
        hook(SOURCE, 2)
    message = info.value.message
    head = (
        "formatted template changed the structural layout contract: "
        "formatter contract projection changed\nbefore: DocumentProjection {\n"
    )
    assert message.startswith(head), message[:200]
    before, after = message[len(head) - len("DocumentProjection {\n"):].split("\nafter: ")
    assert after.startswith("DocumentProjection {\n") and after.endswith("\n}")
    assert before.endswith("\n}")
    assert '"{# injected #}"' in after and '"{# injected #}"' not in before
    assert info.value.range is None and info.value.diagnostic is None


def test_hook_arguments():
    with pytest.raises(ValueError):
        hook(SOURCE, 9)
    with pytest.raises(TypeError):
        hook(b"<p></p>", 1)
