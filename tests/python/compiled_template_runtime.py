"""A stand-in run time for compiled templates, for the tests.

`run(code, source)` executes the source that compile_template wrote, with stub
constructors for the run-time node classes, and returns the list that
`generate_template()` builds. Each stub checks on construction that the byte
range it receives lies in the template source where its construct stands (an
expression's range holds "{{ ... }}", an attribute's starts with its key, a
tag's starts with "<" and ends with ">"), and records its arguments as a `Node`.

`render(body, context)` turns such a list into text with a deliberately simple
meaning of the nodes: expressions and attribute values are evaluated with
Python's `eval` in `context`, a `z-` prefix of a dynamic attribute key is
dropped, a component is written as `<name ...>body</name>`, a slot or fill as
its body, a chain as its first member whose condition holds, a loop as its body
per item or its empty member.

`check_no_code(code)` proves with Python's own parser that the generated source
is one function whose returned list is built only from literals, tuples, lists,
the name `source` and calls of the node constructors: nothing of the template
can have become code. A deeply nested template builds its deeper lists into
local variables first; each is assigned once, from the same kinds of nodes,
before anything reads it.
"""
import ast

CONSTRUCTORS = (
    "ExprNode", "ForeignNode", "SlotNode", "FillNode", "IfNode", "ForNode",
    "ComponentNode", "ElementAttrsNode", "ElementKeyNode", "StaticHtmlAttr",
    "ExprHtmlAttr", "TemplateHtmlAttr", "ForeignHtmlAttr", "FillDataBinding",
)
ATTRIBUTES = ("StaticHtmlAttr", "ExprHtmlAttr", "TemplateHtmlAttr", "ForeignHtmlAttr")


class Node:
    def __init__(self, kind, args):
        self.kind = kind
        self.args = args

    def __repr__(self):
        return f"{self.kind}{self.args!r}"


def _check_range(source, rng, start=None, end=None):
    assert isinstance(rng, tuple) and len(rng) == 2, rng
    lo, hi = rng
    assert 0 <= lo <= hi <= len(source), (rng, len(source))
    text = source[lo:hi].decode("utf-8")
    if start is not None:
        assert text.startswith(start), (text, start)
    if end is not None:
        assert text.endswith(end), (text, end)
    return text


def _names(used):
    assert isinstance(used, tuple) and all(isinstance(n, str) for n in used), used


def _stubs(source):
    raw = source.encode("utf-8")

    def expr_node(src, rng, expr, used):
        text = _check_range(raw, rng, "{{", "}}")
        assert isinstance(expr, str) and expr in text, (expr, text)
        _names(used)
        return Node("ExprNode", (rng, expr, used))

    def foreign_node(src, rng, provider, ordinal, text, may_control_body):
        assert _check_range(raw, rng) == text
        assert isinstance(provider, str) and isinstance(ordinal, int)
        assert isinstance(may_control_body, bool)
        return Node("ForeignNode", (rng, provider, ordinal, text, may_control_body))

    # A control-flow attribute on a tag becomes the attribute of the tag that
    # wraps it, under that tag's attribute name, at its own place.
    written_keys = {"cond": ("cond", "z-if", "z-elif"), "each": ("each", "z-for")}

    def attribute(kind):
        def make(src, rng, key, value, used, *template_parts):
            text = _check_range(raw, rng)
            assert text.startswith(written_keys.get(key, (key,))), (text, key)
            _names(used)
            assert value is True or isinstance(value, (str, Node)), value
            assert len(template_parts) in (0, 2)
            return Node(kind, (rng, key, value, used) + template_parts)
        return make

    def foreign_attribute(src, rng, key, pieces, extra):
        _check_range(raw, rng, key)
        assert extra == ()
        return Node("ForeignHtmlAttr", (rng, key, pieces))

    def element_attrs(src, rng, attrs, used):
        _check_range(raw, rng, "<", ">")
        assert all(a.kind in ATTRIBUTES for a in attrs)
        _names(used)
        return Node("ElementAttrsNode", (rng, attrs, used))

    def element_key(attr):
        assert attr.kind == "ExprHtmlAttr" and attr.args[1] == "#z-key"
        return Node("ElementKeyNode", (attr,))

    def component(src, rng, attrs, body, used, name, fills, *morph):
        _check_range(raw, rng, "<z-", ">")
        assert isinstance(body, list) and isinstance(name, str) and isinstance(fills, bool)
        assert all(a.kind in ATTRIBUTES for a in attrs)
        _names(used)
        assert len(morph) in (0, 1)
        return Node("ComponentNode", (rng, attrs, body, used, name, fills) + morph)

    def slot_or_fill(kind, tag):
        def make(src, rng, attrs, body, used, introduced):
            _check_range(raw, rng, tag, ">")
            assert isinstance(body, list)
            _names(used)
            _names(introduced)
            return Node(kind, (rng, attrs, body, used, introduced))
        return make

    def group(kind):
        def make(src, members, used):
            for rng, attrs, body, introduced in members:
                _check_range(raw, rng, "<", ">")
                assert isinstance(body, list)
                _names(introduced)
            _names(used)
            return Node(kind, (members, used))
        return make

    def fill_data_binding(fields, rest):
        assert all(isinstance(s, str) and isinstance(t, str) for s, t in fields)
        return Node("FillDataBinding", (fields, rest))

    return {
        "ExprNode": expr_node,
        "ForeignNode": foreign_node,
        "StaticHtmlAttr": attribute("StaticHtmlAttr"),
        "ExprHtmlAttr": attribute("ExprHtmlAttr"),
        "TemplateHtmlAttr": attribute("TemplateHtmlAttr"),
        "ForeignHtmlAttr": foreign_attribute,
        "ElementAttrsNode": element_attrs,
        "ElementKeyNode": element_key,
        "ComponentNode": component,
        "SlotNode": slot_or_fill("SlotNode", "<z-slot"),
        "FillNode": slot_or_fill("FillNode", "<z-fill"),
        "IfNode": group("IfNode"),
        "ForNode": group("ForNode"),
        "FillDataBinding": fill_data_binding,
    }


def run(code, source):
    namespace = _stubs(source)
    namespace["source"] = source
    exec(compile(code, "<compiled template>", "exec"), namespace)
    body = namespace["generate_template"]()
    assert isinstance(body, list)
    return body


def check_no_code(code):
    module = ast.parse(code)
    assert len(module.body) == 1
    function = module.body[0]
    assert isinstance(function, ast.FunctionDef) and function.name == "generate_template"
    *locals_, assign, ret = function.body
    assert isinstance(assign, ast.Assign) and [t.id for t in assign.targets] == ["body"]
    assert isinstance(ret, ast.Return) and ret.value.id == "body"
    allowed = (ast.List, ast.Tuple, ast.Constant, ast.Call, ast.Name, ast.Load)
    assigned = set()
    for statement in locals_ + [assign]:
        assert isinstance(statement, ast.Assign) and len(statement.targets) == 1
        assert isinstance(statement.value, ast.List)
        for node in ast.walk(statement.value):
            assert isinstance(node, allowed), ast.dump(node)
            if isinstance(node, ast.Call):
                assert isinstance(node.func, ast.Name) and node.func.id in CONSTRUCTORS
                assert not node.keywords
            elif isinstance(node, ast.Name):
                assert node.id in CONSTRUCTORS or node.id == "source" or node.id in assigned, node.id
        name = statement.targets[0].id
        assert name not in assigned and name not in CONSTRUCTORS and name != "source", name
        assigned.add(name)
    return len(locals_)


# ---- rendering ------------------------------------------------------------------------


def _eval(expr, context):
    return eval(expr.strip(), {}, dict(context))


def _attr_text(attr, context):
    if attr.kind == "ForeignHtmlAttr":
        rng, key, pieces = attr.args
        return f' {key}="' + "".join(p if isinstance(p, str) else p.args[3] for p in pieces) + '"'
    rng, key, value, used = attr.args[:4]
    if attr.kind == "ExprHtmlAttr":
        value = _eval(value, context)
        key = key[2:] if key.startswith("z-") else key
        if value is False or value is None:
            return ""
    elif attr.kind == "TemplateHtmlAttr":
        key = key[2:] if key.startswith("z-") else key
    if value is True:
        return f" {key}"
    return f' {key}="{value}"'


def render(body, context):
    return "".join(_render(item, context) for item in body)


def _render(item, context):
    if isinstance(item, str):
        return item
    kind, args = item.kind, item.args
    if kind == "ExprNode":
        return str(_eval(args[1], context))
    if kind == "ForeignNode":
        return args[3]
    if kind == "ElementAttrsNode":
        return "".join(_attr_text(a, context) for a in args[1])
    if kind == "ElementKeyNode":
        return f' data-key="{_eval(args[0].args[2], context)}"'
    if kind == "ComponentNode":
        rng, attrs, body, used, name, fills = args[:6]
        attr_text = "".join(_attr_text(a, context) for a in attrs)
        return f"<{name}{attr_text}>{render(body, context)}</{name}>"
    if kind in ("SlotNode", "FillNode"):
        return render(args[2], context)
    if kind == "IfNode":
        for rng, attrs, body, introduced in args[0]:
            if not attrs or _eval(attrs[0].args[2], context):
                return render(body, context)
        return ""
    if kind == "ForNode":
        members = args[0]
        target, iterable = members[0][1][0].args[2].split(" in ", 1)
        out = []
        items = list(_eval(iterable, context))
        for value in items:
            scope = dict(context)
            exec(f"{target} = __value", {"__value": value}, scope)
            out.append(render(members[0][2], scope))
        if not items and len(members) > 1:
            out.append(render(members[1][2], context))
        return "".join(out)
    raise AssertionError(f"unexpected node {item!r}")
