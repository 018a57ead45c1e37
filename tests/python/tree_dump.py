"""Parsed templates as plain data, read through the public attributes of the
syntax-tree classes, and a compact JSON text of that data for fixture files.

A Token is [content, start_index, end_index, line, column]; every other record
is an object whose "type" names its class, followed by its fields in the
record's own order; an enumeration member is its name; an absent value is null.
"""
import json

import _native

tp = _native.template_parser

FIELDS = {
    "Comment": ["token", "value"],
    "Expr": ["token", "value", "used_variables", "comments"],
    "Text": ["token"],
    "ForeignSourcePart": ["token", "provider", "ordinal", "may_control_body"],
    "FillDataField": ["source", "target"],
    "FillDataPattern": ["token", "whole", "fields", "rest"],
    "HtmlAttr": ["token", "key", "value", "inner_value", "quote_char", "kind", "comments",
                 "used_variables", "fill_data_pattern", "foreign_parts"],
    "HtmlStartTag": ["token", "name", "attrs", "is_self_closing", "comments", "foreign_parts"],
    "HtmlEndTag": ["token", "name", "comments"],
    "StaticNamedSlot": ["token", "required"],
    "Template": ["elements", "comments", "used_variables", "slots"],
    "Node_WithBody": ["start_tag", "end_tag", "body", "used_variables", "introduced_variables",
                      "comments", "contains_fills"],
    "Node_SelfClosing": ["start_tag", "used_variables", "introduced_variables", "comments",
                         "contains_fills"],
    "TemplateElement_Node": ["_0"],
    "TemplateElement_Expr": ["_0"],
    "TemplateElement_Text": ["_0"],
    "TemplateElement_Foreign": ["_0"],
}


def dump(value):
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, list):
        return [dump(v) for v in value]
    if isinstance(value, tp.Token):
        return [value.content, value.start_index, value.end_index, *value.line_col]
    if isinstance(value, tp.HtmlAttrKind):
        return repr(value).split("::")[-1]
    name = type(value).__name__
    out = {"type": name}
    for field in FIELDS[name]:
        out[field] = dump(getattr(value, field))
    return out


def _is_flat(value):
    return isinstance(value, list) and all(not isinstance(v, (list, dict)) for v in value)


def to_json(value, indent=0):
    """JSON with one field per line and every token (a flat list) on one line."""
    pad = " " * indent
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = ",\n".join('%s  %s: %s' % (pad, json.dumps(k), to_json(v, indent + 2))
                           for k, v in value.items())
        return "{\n%s\n%s}" % (items, pad)
    if isinstance(value, list) and value and not _is_flat(value):
        items = ",\n".join("%s  %s" % (pad, to_json(v, indent + 2)) for v in value)
        return "[\n%s\n%s]" % (items, pad)
    return json.dumps(value, ensure_ascii=False)
