"""A tour of what the native module does, run under PyPy by scripts/example."""
import _native

print("submodules:", ", ".join(_native.__all__))

# The client graph: one JSON value as canonical text plus its SHA-256 revision.
state = {"user": {"name": "Ada", "roles": ["admin", "dev"]}, "count": 3, "dark": True}
text, revision = _native.client_graph.canonical_json_and_revision(state)
print("canonical JSON:", text)
print("revision:      ", revision)

# The sandbox: a Python expression rewritten into calls of runtime functions.
print("safe_eval:     ", _native.safe_eval.safe_eval("user.name"))
