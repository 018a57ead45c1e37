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

# The template parser: template text to a validated syntax tree.
tp = _native.template_parser
page = tp.parse_template(
    '<ul class="menu">\n'
    '  <li z-for="item in items" #z-key="item.id">{{ item.label }}</li>\n'
    "</ul>\n"
    '<z-card z-title="title">\n'
    '  <z-fill name="body" data="{ rows }">{{ len(rows) }} rows</z-fill>\n'
    "</z-card>\n"
)
print("free variables:", [v.content for v in page.used_variables])
ul = page.elements[0][0]
li = ul.body.elements[1][0]
print("loop variables:", [v.content for v in li.introduced_variables],
      "at line", li.introduced_variables[0].line_col[0])
try:
    tp.parse_template("<z-for each='x in xs'><z-for each='x in ys'></z-for></z-for>")
except SyntaxError as error:
    d = error.diagnostic
    print("refused:", d.code, "at", (d.start_line, d.start_column))
    print(error)

# The template compiler: a parsed template to the Python source of its render
# function, which builds the page from text and run-time node constructors.
card = tp.parse_template(
    '<article class="card" #z-ignore>\n'
    '  <h3 z-if="title">{{ title }}</h3>\n'
    '  <z-avatar z-user="user" size="small"/>\n'
    "</article>\n"
)
print(tp.compile_template(card))
