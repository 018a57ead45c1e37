"""Generated component scripts for the differential test of the component
analyses: `$component` calls in their three forms (arrow, function, object
with `init`), first parameters that destructure context names under aliases,
defaults and nested patterns, and bodies that read members, write `scope`
directly, through `Object.assign`, in nested functions and after reassigning
it, shadow the names, and use undeclared ones. Seeded, so every run checks
the same scripts."""
import random

KEYS = ["props", "state", "scope", "scope", "data", "attrs", "Props", "'props'", "['state']", "[k]", "init"]
NAMES = ["props", "state", "scope", "data", "p", "s", "ctx", "x", "total", "\u00e9t\u00e9", "console"]
MEMBERS = ["title", "count", "a", "b", "\u00e9"]


def _param(rng):
    if rng.random() < 0.1:
        return rng.choice(["", "ctx", "[props]", "...args"])
    parts = []
    used = set()
    for _ in range(rng.randint(0, 4)):
        key = rng.choice(KEYS)
        r = rng.random()
        if r < 0.4 and not key.startswith(("'", "[")):
            if key in used:
                continue
            used.add(key)
            parts.append(key + (" = {}" if rng.random() < 0.2 else ""))
        elif r < 0.85:
            local = rng.choice(NAMES[:7])
            if local in used:
                continue
            used.add(local)
            parts.append(f"{key}: {local}" + (" = {}" if rng.random() < 0.2 else ""))
        else:
            parts.append(f"{key}: {{ {rng.choice(MEMBERS)} }}")
    if rng.random() < 0.1:
        parts.append("...rest")
    pattern = "{ " + ", ".join(parts) + " }"
    return pattern + (" = {}" if rng.random() < 0.15 else "")


def _target(rng):
    return rng.choice(NAMES[:7])


BRACKET_KEYS = ["k", '("a")', "1", '"ti\\x74le"', "'a' + 'b'"]


def _member(rng, target=False):
    o = "scope" if target and rng.random() < 0.5 else _target(rng)
    if rng.random() < 0.1:
        o = "(" + o + ")"
    m = rng.choice(MEMBERS)
    r = rng.random()
    if r < 0.55:
        return o + "." + m
    if r < 0.7:
        return o + ("." if target else "?.") + m
    if r < 0.85:
        q = rng.choice(["'", '"'])
        return o + "[" + q + m + q + "]"
    if r < 0.9:
        return o + "[`" + m + "`]"
    return o + "[" + rng.choice(BRACKET_KEYS) + "]"


def _expression(rng, depth):
    r = rng.random()
    if depth > 2 or r < 0.35:
        return _member(rng)
    if r < 0.45:
        return rng.choice(NAMES)
    if r < 0.55:
        return f"{_member(rng, True)} = {_expression(rng, depth + 1)}"
    if r < 0.62:
        return f"Object.assign({rng.choice(['scope', '(scope)', _target(rng)])}, {{ {rng.choice(MEMBERS)}: 1, {rng.choice(MEMBERS)}, ['x']: 2, ...o }})"
    if r < 0.7:
        return f"() => {{ {_statement(rng, depth + 1)} }}"
    if r < 0.78:
        return f"{_target(rng)} {rng.choice(['=', '??=', '+=', '||='])} {rng.choice(['{}', 'other'])}"
    if r < 0.84:
        return f"{_member(rng, True)}{rng.choice(['++', '--'])}"
    if r < 0.9:
        return f"f({_expression(rng, depth + 1)}, {_expression(rng, depth + 1)})"
    return f"({_expression(rng, depth + 1)})"


def _statement(rng, depth):
    r = rng.random()
    if depth > 2 or r < 0.5:
        return _expression(rng, depth) + ";"
    if r < 0.6:
        return f"if ({_member(rng)}) {{ {_statement(rng, depth + 1)} }}"
    if r < 0.68:
        return f"{{ let {_target(rng)} = {{}}; {_statement(rng, depth + 1)} }}"
    if r < 0.74:
        return f"function inner({_target(rng)}) {{ {_statement(rng, depth + 1)} }}"
    if r < 0.8:
        return f"for (const item of {_member(rng)}) {{ {_statement(rng, depth + 1)} }}"
    if r < 0.85:
        return f"[{_target(rng)}] = [o];"
    if r < 0.9:
        return f"delete {_member(rng, True)};"
    return f"void ({_expression(rng, depth + 1)});"


def _initializer(rng):
    param = _param(rng)
    body = " ".join(_statement(rng, 0) for _ in range(rng.randint(0, 5)))
    r = rng.random()
    if r < 0.45:
        if rng.random() < 0.3:
            return f"({param}) => ({_expression(rng, 0)})"
        if rng.random() < 0.2:
            return f"async ({param}) => {{ await load(); {body} }}"
        return f"({param}) => {{ {body} }}"
    if r < 0.6:
        return f"function ({param}) {{ {body} }}"
    extra = rng.choice(["", ", other: 1", ", init() {}", ", ...more", ", [k]: 1", ", get init() { return 1 }"])
    if rng.random() < 0.5:
        return f"{{ init({param}) {{ {body} }}{extra} }}"
    return f"{{ init: ({param}) => {{ {body} }}{extra} }}"


def component_scripts(count, seed=21):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        parts = []
        if rng.random() < 0.1:
            parts.append("import { helper } from 'lib';")
        if rng.random() < 0.2:
            parts.append(f"const {rng.choice(['total', 'x', 'ctx'])} = 1;")
        if rng.random() < 0.1:
            parts.append("/* \u00e9\u00e9 \U0001F600 */")
        for _ in range(rng.randint(1, 3)):
            parts.append(f"$component({_initializer(rng)});")
        if rng.random() < 0.05:
            parts.append("let $component = null;")
        out.append("\n".join(parts))
    return out
