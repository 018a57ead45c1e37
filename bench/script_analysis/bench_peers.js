// The peer side of bench_script_analysis.py: acorn + eslint-scope doing the
// same resolution as the analyses, per call, under node.
//
//   node bench_peers.js RECORDS [MIN_SECONDS [ROUNDS]]   # records "<mode>\n<byte length>\n<bytes>\n"
//
// mode "expression" and "statement": the text wrapped as analyze_browser_source
// wraps it, parsed, its scopes analysed and the unresolved names inside the
// text collected and sorted; mode "component": the component analyses of
// tests/node/component_oracle.js (source facts). Prints one JSON
// list of CPU seconds per call, one per record, each after a warm-up.
"use strict";
const fs = require("fs");
const path = require("path");
const nodeDir = path.resolve(__dirname, "../../tests/node");
const acorn = require(path.join(nodeDir, "node_modules/acorn"));
const eslintScope = require(path.join(nodeDir, "node_modules/eslint-scope"));
const { analyse } = require(path.join(nodeDir, "component_oracle.js"));

const PREFIX = {
  expression: "async function __zelvo_browser_expression__() { return (\n",
  statement: "async function __zelvo_browser_expression__() {\n",
};
const SUFFIX = { expression: "\n); }", statement: "\n}" };

function browser(input, mode) {
  const src = PREFIX[mode] + input + SUFFIX[mode];
  let tree;
  try {
    tree = acorn.parse(src, { ecmaVersion: "latest", sourceType: "module", ranges: true });
  } catch (e) {
    return [false, []];
  }
  const manager = eslintScope.analyze(tree, { ecmaVersion: 2022, sourceType: "module" });
  const lo = PREFIX[mode].length, hi = lo + input.length;
  const out = [];
  for (const r of manager.globalScope.through) {
    const id = r.identifier;
    if (id.start >= lo && id.end <= hi) out.push([id.name, id.start - lo, id.end - lo]);
  }
  out.sort((a, b) => a[1] - b[1] || a[2] - b[2]);
  return [true, out];
}

function readRecords(file) {
  const buf = fs.readFileSync(file);
  const out = [];
  let i = 0;
  while (i < buf.length) {
    let nl = buf.indexOf(10, i);
    const mode = buf.toString("latin1", i, nl);
    i = nl + 1;
    nl = buf.indexOf(10, i);
    const len = parseInt(buf.toString("latin1", i, nl), 10);
    out.push([mode, buf.toString("utf8", nl + 1, nl + 1 + len)]);
    i = nl + 1 + len + 1;
  }
  return out;
}

// CPU seconds of one call (the process's user and system time, as the
// Python side measures its own): the batch size doubles until a batch lasts
// minSeconds, then the fastest of `rounds` such batches counts, so that a
// burst of load on the shared machine does not (the Python side does the same).
function measure(fn, minSeconds, rounds) {
  fn();
  const batch = (n) => {
    const start = process.cpuUsage();
    for (let i = 0; i < n; i++) fn();
    const used = process.cpuUsage(start);
    return (used.user + used.system) / 1e6;
  };
  let n = 1;
  let best = batch(n);
  while (best < minSeconds) {
    n *= 2;
    best = batch(n);
  }
  for (let r = 1; r < rounds; r++) best = Math.min(best, batch(n));
  return best / n;
}

const minSeconds = parseFloat(process.argv[3] || "0.5");
const rounds = parseInt(process.argv[4] || "1", 10);
const calls = readRecords(process.argv[2]).map(([mode, text]) =>
  mode === "component" ? () => analyse(text, false) : () => browser(text, mode));
// A first pass over every record, untimed: the optimizing compiler's threads,
// whose CPU time the process's includes, have done their work before the
// measured batches.
for (const fn of calls) {
  const start = process.cpuUsage();
  do fn(); while ((process.cpuUsage(start).user + process.cpuUsage(start).system) / 1e6 < minSeconds);
}
const times = calls.map((fn) => measure(fn, minSeconds, rounds));
process.stdout.write(JSON.stringify(times) + "\n");
