// A second implementation of the component script analyses, over acorn and
// eslint-scope, for the differential test of analyze_component_source,
// analyze_component_scope_writes and analyze_component_members
// (tests/python/template_parser/test_script_analysis_oracle.py). Reads records
// "<byte length>\n<UTF-8 bytes>\n" from the file named by the first argument
// and writes one JSON line per record, offsets in UTF-8 bytes:
//
//   {"ok": true, "free": [[name, s, e], ...], "bindings": [[key, local, s, e, [[s, e], ...]], ...],
//    "writes": [[name, ns, ne, vs, ve], ...], "members": [[context, member, os, oe, ms, me], ...]}
//   {"ok": false}
//
// The tree walked keeps parenthesised expressions (acorn's preserveParens);
// eslint-scope analyses a second parse without them, and identifiers are
// matched between the two by their start offset.
"use strict";
const acorn = require("acorn");
const eslintScope = require("eslint-scope");
const { readRecords, byteOffsets } = require("./records");

const options = { ecmaVersion: "latest", sourceType: "module", allowHashBang: true, ranges: true };
const CONTEXT_NAMES = new Set(["props", "state", "scope", "data"]);

const strip = (n) => { while (n.type === "ParenthesizedExpression") n = n.expression; return n; };
const isFunction = (n) => /^(FunctionDeclaration|FunctionExpression|ArrowFunctionExpression)$/.test(n.type);

// The static name of a property key (strings, numbers, templates without
// substitutions; identifiers only when not computed).
function staticName(key, computed) {
  if (key.type === "Identifier") return computed ? null : key.name;
  if (key.type === "Literal") {
    if (key.regex) return `/${key.regex.pattern}/${key.regex.flags}`;
    if (key.bigint !== undefined) return String(BigInt(key.bigint));
    return String(key.value);
  }
  if (key.type === "TemplateLiteral" && key.expressions.length === 0 && key.quasis[0].value.cooked != null)
    return key.quasis[0].value.cooked;
  return null;
}

// Children of a node in source order.
function children(node) {
  const out = [];
  for (const k of Object.keys(node)) {
    if (k === "type" || k === "start" || k === "end" || k === "loc" || k === "range") continue;
    const v = node[k];
    if (Array.isArray(v)) { for (const c of v) if (c && typeof c.type === "string") out.push(c); }
    else if (v && typeof v.type === "string") out.push(v);
  }
  out.sort((a, b) => a.start - b.start);
  // A shorthand property holds the same identifier twice.
  return out.filter((c, i) => i === 0 || c !== out[i - 1]);
}

// Without `withMembers` only the source facts are computed (for the benchmark).
function analyse(src, withMembers = true) {
  let tree, plain;
  try {
    tree = acorn.parse(src, { ...options, preserveParens: true });
    plain = acorn.parse(src, options);
  } catch (e) {
    return { ok: false };
  }
  let manager;
  try {
    manager = eslintScope.analyze(plain, { ecmaVersion: 2022, sourceType: "module" });
  } catch (e) {
    return { ok: false };
  }
  const map = byteOffsets(src);
  const range = (n) => [map[n.start], map[n.end]];
  const refAt = new Map();  // identifier start -> Reference
  const varAt = new Map();  // declaring identifier start -> Variable
  for (const scope of manager.scopes) {
    for (const r of scope.references) refAt.set(r.identifier.start, r);
    for (const v of scope.variables) for (const d of v.defs) varAt.set(d.name.start, v);
  }
  const resolved = (id) => { const r = refAt.get(id.start); return r ? r.resolved : undefined; };

  const initializers = [], bindings = [], writes = [];

  function scopeWrites(fn, scopeId) {
    const variable = varAt.get(scopeId.start);
    const records = [];
    let cutOff = Infinity;
    const isScopeRef = (n) => {
      n = strip(n);
      return n.type === "Identifier" && n.name === scopeId.name && refAt.has(n.start) && resolved(n) === variable;
    };
    function visit(n, writeStart) {
      if (isFunction(n)) return;
      if (n.type === "AssignmentExpression" || n.type === "UpdateExpression" || n.type === "ForInStatement" ||
          n.type === "ForOfStatement" || n.type === "VariableDeclarator") writeStart = n.start;
      if (n.type === "AssignmentExpression" && n.operator === "=") {
        const t = strip(n.left);
        if (t.type === "MemberExpression" && isScopeRef(t.object)) {
          const p = t.property;
          let name = null;
          if (!t.computed && p.type === "Identifier") name = p.name;
          else if (t.computed && p.type === "Literal" && typeof p.value === "string") name = p.value;
          else if (t.computed && p.type === "TemplateLiteral" && p.expressions.length === 0 &&
                   p.quasis[0].value.cooked != null) name = p.quasis[0].value.cooked;
          if (name !== null) records.push([name, ...range(p), ...range(n.right)]);
        }
      }
      if (n.type === "CallExpression" && n.arguments.length >= 2) {
        let c = n.callee;
        while (c.type === "ParenthesizedExpression" || c.type === "ChainExpression") c = c.expression;
        const a0 = n.arguments[0], a1 = n.arguments[1];
        if (c.type === "MemberExpression" && strip(c.object).type === "Identifier" && strip(c.object).name === "Object" &&
            staticName(c.property, c.computed) === "assign" && a0.type !== "SpreadElement" && isScopeRef(a0) &&
            a1.type === "ObjectExpression") {
          for (const p of a1.properties) {
            if (p.type !== "Property") continue;
            const name = staticName(p.key, p.computed);
            if (name !== null) records.push([name, ...range(p.key), ...range(p.value)]);
          }
        }
      }
      if (n.type === "Identifier" && refAt.has(n.start)) {
        const r = refAt.get(n.start);
        if (r.isWrite() && r.resolved === variable && n.name === scopeId.name) cutOff = Math.min(cutOff, writeStart ?? n.start);
      }
      for (const c of children(n)) visit(c, writeStart);
    }
    const body = fn.body.type === "BlockStatement" ? fn.body.body : [fn.body];
    for (const s of body) visit(s, undefined);
    const cut = cutOff === Infinity ? Infinity : map[cutOff];
    for (const w of records) if (w[1] < cut) writes.push(w);
  }

  function examineFunction(fn) {
    initializers.push(range(fn));
    if (fn.params.length === 0) return;
    let p = fn.params[0];
    if (p.type === "AssignmentPattern") p = p.left;
    if (p.type !== "ObjectPattern") return;
    let scopeId = null;
    for (const prop of p.properties) {
      if (prop.type !== "Property") continue;
      const key = staticName(prop.key, prop.computed);
      if (key === null) continue;
      let v = prop.value;
      while (v.type === "AssignmentPattern") v = v.left;
      if (v.type !== "Identifier") continue;
      if (!scopeId && key === "scope") scopeId = v;
      bindings.push({ key, local: v.name, id: v, plain: prop.value.type === "Identifier" });
    }
    if (scopeId) scopeWrites(fn, scopeId);
  }

  let singleInit = false;
  function examineCandidate(n) {
    n = strip(n);
    if (n.type === "ArrowFunctionExpression" || n.type === "FunctionExpression") return examineFunction(n);
    if (n.type !== "ObjectExpression") return;
    if (singleInit) {
      let inits = 0;
      for (const p of n.properties) {
        if (p.type !== "Property") return;
        const name = staticName(p.key, p.computed);
        if (name === null) return;
        if (name === "init") { if (p.kind !== "init") return; inits++; }
      }
      if (inits !== 1) return;
    }
    for (const p of n.properties)
      if (p.type === "Property" && staticName(p.key, p.computed) === "init") examineCandidate(p.value);
  }

  function walk(n) {
    if (n.type === "CallExpression") {
      const c = strip(n.callee);
      if (c.type === "Identifier" && c.name === "$component" && resolved(c) === null && n.arguments.length > 0 &&
          n.arguments[0].type !== "SpreadElement") examineCandidate(n.arguments[0]);
    }
    for (const c of children(n)) walk(c);
  }

  // Source facts: every `init`, no single-init check.
  walk(tree);
  const byNums = (a, b, ...idx) => { for (const i of idx) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1; return 0; };
  const bytesCmp = (x, y) => Buffer.compare(Buffer.from(x), Buffer.from(y));
  const dedupe = (list) => list.filter((x, i) => i === 0 || JSON.stringify(x) !== JSON.stringify(list[i - 1]));

  writes.sort((a, b) => byNums(a, b, 1, 2) || bytesCmp(a[0], b[0]));
  const facts = bindings.map((b) => {
    const v = varAt.get(b.id.start);
    const refs = v.references.filter((r) => r.identifier.start !== b.id.start).map((r) => range(r.identifier));
    refs.sort((x, y) => byNums(x, y, 0, 1));
    return [b.key, b.local, ...range(b.id), dedupe(refs)];
  });
  facts.sort((a, b) => byNums(a, b, 2, 3) || bytesCmp(a[1], b[1]));
  const free = [];
  for (const r of manager.globalScope.through) {
    const [s, e] = range(r.identifier);
    if (initializers.some(([is, ie]) => is <= s && e <= ie)) free.push([r.identifier.name, s, e]);
  }
  free.sort((a, b) => byNums(a, b, 1, 2) || bytesCmp(a[0], b[0]));

  // Members: the walk again with the single-init check, then the proven bindings.
  const scopeWritesFound = dedupe(writes.slice());
  if (!withMembers) return { ok: true, free: dedupe(free), bindings: dedupe(facts), writes: scopeWritesFound };
  bindings.length = 0;
  initializers.length = 0;
  writes.length = 0;
  singleInit = true;
  walk(tree);
  const proven = new Map();
  for (const b of bindings) {
    const v = varAt.get(b.id.start);
    // A default of the whole parameter (`({ props } = {}) =>`) is no write of `props`.
    const writes = v.references.filter((r) => r.isWrite() && !(r.init && r.partial));
    if (b.plain && CONTEXT_NAMES.has(b.key) && writes.length === 0 && !proven.has(v)) proven.set(v, b.key);
  }
  const members = [];
  const bytes = Buffer.from(src, "utf8");
  function record(object, name, memberRange) {
    const o = strip(object);
    if (o.type !== "Identifier" || !refAt.has(o.start)) return;
    const v = resolved(o);
    if (!v || !proven.has(v)) return;
    members.push([proven.get(v), name, ...range(o), ...memberRange]);
  }
  (function visit(n) {
    if (n.type === "MemberExpression") {
      const p = n.property;
      if (!n.computed && p.type === "Identifier") record(n.object, p.name, range(p));
      if (n.computed && p.type === "Literal" && typeof p.value === "string") {
        const [s, e] = range(p);
        if (bytes.subarray(s + 1, e - 1).equals(Buffer.from(p.value, "utf8"))) record(n.object, p.value, [s + 1, e - 1]);
      }
    }
    for (const c of children(n)) visit(c);
  })(tree);
  members.sort((a, b) => byNums(a, b, 2, 4, 5));
  return { ok: true, free: dedupe(free), bindings: dedupe(facts), writes: scopeWritesFound, members: dedupe(members) };
}

module.exports = { analyse, readRecords, byteOffsets };

if (require.main === module) {
  const lines = readRecords(process.argv[2]).map((src) => JSON.stringify(analyse(src)));
  process.stdout.write(lines.join("\n") + "\n");
}
