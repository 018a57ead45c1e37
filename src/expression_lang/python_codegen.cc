// Rendering of code nodes as Python source.
//
// Every string literal this writes is escaped so that the generated source
// always compiles and carries exactly the text it was given: backslash, double
// quote, carriage return and NUL are escaped in literals (triple-quoted, where a
// line feed stays a real line break). Quoted names should never need escaping,
// but they get the same escapes, line feeds included, so that no text can
// leave its string.
#include <charconv>

#include "expression_lang/language.h"

namespace zelvo::lang {

namespace {

void append_escaped(std::string& out, std::string_view text, bool escape_line_feed) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\x00"; break;
      case '\n':
        if (escape_line_feed) out += "\\n";
        else out += '\n';
        break;
      default: out += c; break;
    }
  }
}

void render_items(const CodeNodes& items, std::string& out, bool trailing_comma) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    render_python_code_node(items[i], out);
  }
  if (trailing_comma && !items.empty()) out += ',';
}

struct Renderer {
  std::string& out;
  void operator()(const CodeNode::Raw& n) { out += n.text; }
  void operator()(const CodeNode::Literal& n) {
    out += "\"\"\"";
    append_escaped(out, n.text, false);
    out += "\"\"\"";
  }
  void operator()(const CodeNode::Quoted& n) {
    out += '"';
    append_escaped(out, n.text, true);
    out += '"';
  }
  void operator()(const CodeNode::Int& n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n.value);
    out.append(buf, r.ptr);
  }
  void operator()(const CodeNode::Bool& n) { out += n.value ? "True" : "False"; }
  void operator()(const CodeNode::Tuple& n) {
    out += '(';
    render_items(n.items, out, true);
    out += ')';
  }
  void operator()(const CodeNode::List& n) {
    out += '[';
    render_items(n.items, out, true);
    out += ']';
  }
  void operator()(const CodeNode::Call& n) {
    out += n.callee;
    out += '(';
    render_items(n.args, out, false);
    out += ')';
  }
};

}  // namespace

void render_python_code_node(const CodeNode& node, std::string& out) {
  std::visit(Renderer{out}, node.value);
}

std::string generate_python_code(const CodeNodes& nodes) {
  std::string out = "def generate_template():\n    body = [";
  render_items(nodes, out, true);
  out += "]\n    return body\n";
  return out;
}

}  // namespace zelvo::lang
