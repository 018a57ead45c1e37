"""A realistic template corpus, generated deterministically in two syntaxes.

Every page is a layout (doctype, head with meta, title, style and script, a
navigation loop) followed by content sections: product cards as components with
named fills and data bindings, conditional chains, tables with an empty branch,
raw blocks, forms with dynamic attributes, text with expressions, and template
and HTML comments. `zelvo_page(size)` writes it in Zelvo's syntax and
`jinja_page(size)` the same content in Jinja2's, each grown section by section
to at least `size` bytes.
"""
import os
import random

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python", "fixtures",
                        "parse_template")

WORDS = (
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
    "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud"
).split()


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def head(z):
    if z:
        return (
            '<!DOCTYPE html>\n<html lang="en">\n<head>\n'
            '  <meta charset="utf-8">\n'
            '  <title>{{ page.title }} | {{ site.name }}</title>\n'
            '  <link rel="stylesheet" z-href="static(\'app.css\')">\n'
            "  <style>\n    .card { border: 1px solid #ccc; }\n    {# theme colours #}\n  </style>\n"
            "  <script>window.config = {{ to_json(config) }};</script>\n"
            "</head>\n<body class=\"page\">\n"
            '  <nav class="top">\n    <ul>\n'
            '      <z-for each="item in menu">\n'
            '        <li z-if="item.visible" class="nav-item">'
            '<a z-href="item.url" z-class="\'active\' if item.active else \'\'">{{ item.label }}</a></li>\n'
            "      </z-for>\n    </ul>\n  </nav>\n"
        )
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n'
        '  <meta charset="utf-8">\n'
        "  <title>{{ page.title }} | {{ site.name }}</title>\n"
        "  <link rel=\"stylesheet\" href=\"{{ static('app.css') }}\">\n"
        "  <style>\n    .card { border: 1px solid #ccc; }\n    {# theme colours #}\n  </style>\n"
        "  <script>window.config = {{ config|tojson }};</script>\n"
        "</head>\n<body class=\"page\">\n"
        '  <nav class="top">\n    <ul>\n'
        "      {% for item in menu %}\n"
        '        {% if item.visible %}<li class="nav-item">'
        "<a href=\"{{ item.url }}\" class=\"{{ 'active' if item.active else '' }}\">{{ item.label }}</a></li>{% endif %}\n"
        "      {% endfor %}\n    </ul>\n  </nav>\n"
    )


def section(rng, z, i):
    kind = i % 6
    title = words(rng, 3)
    text = words(rng, 12)
    if kind == 0:  # product cards: a component with named fills
        if z:
            return (
                f'  <section class="products" id="products-{i}">\n'
                f"    {{# {title} #}}\n"
                f'    <z-for each="product in products_{i}">\n'
                f'      <z-product-card z-title="product.name" #z-key="product.id" size="large">\n'
                f'        <z-fill name="header"><h3 class="title">{{{{ product.name }}}}</h3></z-fill>\n'
                f'        <z-fill name="body" data="{{ price, currency as cur }}">\n'
                f"          <p>{text}</p>\n"
                f"          <p class=\"price\">{{{{ format_price(price, cur) }}}}</p>\n"
                f"        </z-fill>\n"
                f"      </z-product-card>\n"
                f"    </z-for>\n  </section>\n"
            )
        return (
            f'  <section class="products" id="products-{i}">\n'
            f"    {{# {title} #}}\n"
            f"    {{% for product in products_{i} %}}\n"
            f'      {{% call product_card(title=product.name, key=product.id, size="large") %}}\n'
            f'        <h3 class="title">{{{{ product.name }}}}</h3>\n'
            f"          <p>{text}</p>\n"
            f'          <p class="price">{{{{ format_price(product.price, product.currency) }}}}</p>\n'
            f"      {{% endcall %}}\n"
            f"    {{% endfor %}}\n  </section>\n"
        )
    if kind == 1:  # a conditional chain
        if z:
            return (
                f"  <div class=\"notice\">\n"
                f'    <z-if cond="user.is_admin and not user.banned">\n'
                f'      <p class="admin">{text} {{{{ user.name }}}}</p>\n'
                f"    </z-if>\n"
                f'    <z-elif cond="user">\n'
                f"      <p>{{{{ greeting(user, locale='en') }}}}</p>\n"
                f"    </z-elif>\n"
                f"    <z-else>\n      <a href=\"/login\">{title}</a>\n    </z-else>\n"
                f"  </div>\n"
            )
        return (
            f"  <div class=\"notice\">\n"
            f"    {{% if user.is_admin and not user.banned %}}\n"
            f'      <p class="admin">{text} {{{{ user.name }}}}</p>\n'
            f"    {{% elif user %}}\n"
            f"      <p>{{{{ greeting(user, locale='en') }}}}</p>\n"
            f"    {{% else %}}\n      <a href=\"/login\">{title}</a>\n    {{% endif %}}\n"
            f"  </div>\n"
        )
    if kind == 2:  # a table with an empty branch
        if z:
            return (
                f"  <table class=\"orders\">\n"
                f"    <tr><th>{title}</th><th>Total</th></tr>\n"
                f'    <z-for each="row in orders[:{10 + i % 7}]">\n'
                f'      <tr z-class="row.status"><td>{{{{ row.id }}}}</td><td>{{{{ row.total * rate }}}}</td></tr>\n'
                f"    </z-for>\n"
                f"    <z-empty><tr><td colspan=\"2\">{text}</td></tr></z-empty>\n"
                f"  </table>\n"
            )
        return (
            f"  <table class=\"orders\">\n"
            f"    <tr><th>{title}</th><th>Total</th></tr>\n"
            f"    {{% for row in orders[:{10 + i % 7}] %}}\n"
            f'      <tr class="{{{{ row.status }}}}"><td>{{{{ row.id }}}}</td><td>{{{{ row.total * rate }}}}</td></tr>\n'
            f"    {{% else %}}\n"
            f"    <tr><td colspan=\"2\">{text}</td></tr>\n"
            f"    {{% endfor %}}\n"
            f"  </table>\n"
        )
    if kind == 3:  # a raw block and an HTML comment
        if z:
            return (
                f"  <!-- {title} -->\n"
                f"  <z-raw><pre>{{{{ example }}}} {text}</pre></z-raw>\n"
                f"  <p>{text}</p>\n"
            )
        return (
            f"  <!-- {title} -->\n"
            f"  {{% raw %}}<pre>{{{{ example }}}} {text}</pre>{{% endraw %}}\n"
            f"  <p>{text}</p>\n"
        )
    if kind == 4:  # a form with dynamic attributes
        if z:
            return (
                f'  <form method="post" z-action="url_for(\'save\', id={i})">\n'
                f'    <label for="f{i}">{title}</label>\n'
                f'    <input id="f{i}" name="field_{i}" z-value="form.field_{i}" required>\n'
                f'    <textarea name="note">{{{{ form.note or "" }}}}</textarea>\n'
                f'    <button type="submit" z-disabled="not form.valid">Save</button>\n'
                f"  </form>\n"
            )
        return (
            f"  <form method=\"post\" action=\"{{{{ url_for('save', id={i}) }}}}\">\n"
            f'    <label for="f{i}">{title}</label>\n'
            f'    <input id="f{i}" name="field_{i}" value="{{{{ form.field_{i} }}}}" required>\n'
            f'    <textarea name="note">{{{{ form.note or "" }}}}</textarea>\n'
            f'    <button type="submit" {{% if not form.valid %}}disabled{{% endif %}}>Save</button>\n'
            f"  </form>\n"
        )
    # prose with expressions
    return (
        f"  <article>\n    <h2>{title}</h2>\n"
        f"    <p>{text} {{{{ article.summary }}}} {words(rng, 6)}.</p>\n"
        f"    <p>{{{{ article.author.name }}}}, {{{{ article.published.strftime('%Y-%m-%d') }}}}</p>\n"
        f"  </article>\n"
    )


def page(size, z):
    rng = random.Random(7)
    parts = [head(z)]
    length = len(parts[0])
    tail = "</body>\n</html>\n"
    i = 0
    while length + len(tail) < size:
        s = section(rng, z, i)
        parts.append(s)
        length += len(s)
        i += 1
    parts.append(tail)
    return "".join(parts)


def fixture_templates():
    """(file name, text) of the parser's realistic fixtures
    (tests/python/fixtures/parse_template/*.html), by name."""
    items = []
    for name in sorted(os.listdir(FIXTURES)):
        if name.endswith(".html"):
            with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
                items.append((name, f.read()))
    return items


def zelvo_page(size):
    return page(size, True)


def jinja_page(size):
    return page(size, False)
