// The reference side of the JavaScript front end's differential test: reads
// records "<byte length>\n<UTF-8 bytes>\n" from the file named by the first
// argument and writes one JSON line per record with what acorn and
// eslint-scope make of it as a module, every offset converted from UTF-16
// code units to UTF-8 bytes:
//
//   {"ok": true, "parens": [[s, e], ...], "unresolved": {name: [[s, e, flags], ...]},
//    "variables": [[name, [s, e], [[s, e, flags], ...]], ...],
//    "arguments": [[s, e, flags], ...], "dynamic": bool}
//   {"ok": false, "error": "..."}
//
// flags: 1 read, 2 write, 3 both. "variables" are keyed by their first
// declaring identifier; "arguments" holds the references to the implicit
// `arguments` of functions; "dynamic" tells that a direct eval call left names
// unresolved on purpose.
"use strict";
const fs = require("fs");
const path = require("path");
const acorn = require("acorn");
const eslintScope = require("eslint-scope");
const { readRecords, byteOffsets } = require("./records");

const options = { ecmaVersion: "latest", sourceType: "module", allowHashBang: true, ranges: true };

function analyse(src) {
  let tree;
  let parenTree;
  try {
    parenTree = acorn.parse(src, { ...options, preserveParens: true });
    tree = acorn.parse(src, options);
  } catch (e) {
    return { ok: false, error: String(e.message) };
  }
  const map = byteOffsets(src);
  const range = (n) => [map[n.start], map[n.end]];
  const parens = [];
  (function walk(node) {
    if (!node || typeof node.type !== "string") return;
    if (node.type === "ParenthesizedExpression") parens.push(range(node));
    for (const key of Object.keys(node)) {
      const v = node[key];
      if (Array.isArray(v)) for (const c of v) walk(c);
      else if (v && typeof v === "object" && typeof v.type === "string") walk(v);
    }
  })(parenTree);
  parens.sort((a, b) => a[0] - b[0] || a[1] - b[1]);

  let manager;
  try {
    manager = eslintScope.analyze(tree, { ecmaVersion: 2022, sourceType: "module" });
  } catch (e) {
    return { ok: false, error: "eslint-scope: " + String(e.message) };
  }
  const flags = (r) => (r.isRead() ? 1 : 0) | (r.isWrite() ? 2 : 0);
  const ref = (r) => [...range(r.identifier), flags(r)];
  // A default of a whole parameter pattern is not a write of the names in it.
  const keep = (r) =>
    !(r.init && r.partial && r.resolved &&
      r.resolved.defs.some((d) => d.type === "Parameter" && d.name === r.identifier));
  const unresolved = Object.create(null);
  let dynamic = false;
  for (const scope of manager.scopes) if (scope.type !== "global" && scope.dynamic) dynamic = true;
  for (const r of manager.globalScope.through) {
    const name = r.identifier.name;
    (unresolved[name] = unresolved[name] || []).push(ref(r));
  }
  const variables = new Map();
  const args = [];
  for (const scope of manager.scopes) {
    if (scope.type === "global") continue;
    for (const v of scope.variables) {
      if (v.defs.length === 0) {
        for (const r of v.references) args.push(ref(r));
        continue;
      }
      const id = v.defs[0].name;
      const key = range(id).join(":");
      if (!variables.has(key)) variables.set(key, [v.name, range(id), []]);
      const refs = variables.get(key)[2];
      for (const r of v.references) if (keep(r)) refs.push(ref(r));
    }
  }
  return { ok: true, parens, unresolved, variables: [...variables.values()], arguments: args, dynamic };
}

// `--list DIR`: print the JavaScript files under DIR, one per line.
if (process.argv[2] === "--list") {
  const files = [];
  (function walk(dir) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(m?js)$/.test(e.name)) files.push(p);
    }
  })(process.argv[3]);
  files.sort();
  process.stdout.write(files.join("\n") + "\n");
} else {
  const lines = readRecords(process.argv[2]).map((src) => JSON.stringify(analyse(src)));
  process.stdout.write(lines.join("\n") + "\n");
}
