// Peers of the JavaScript front end's benchmark: parses (and analyses) the
// records of a file "<byte length>\n<bytes>\n" ROUNDS times with acorn,
// meriyah and acorn + eslint-scope, and prints one JSON object with the
// seconds each took.
//
//   node bench_peers.js ROUNDS FILE
"use strict";
const fs = require("fs");
const path = require("path");
const req = (name) => require(path.join(__dirname, "..", "..", "tests", "node", "node_modules", name));
const acorn = req("acorn");
const meriyah = req("meriyah");
const eslintScope = req("eslint-scope");

const rounds = parseInt(process.argv[2], 10);
const buf = fs.readFileSync(process.argv[3]);
const sources = [];
for (let i = 0; i < buf.length;) {
  const nl = buf.indexOf(10, i);
  const len = parseInt(buf.toString("latin1", i, nl), 10);
  sources.push(buf.toString("utf8", nl + 1, nl + 1 + len));
  i = nl + 1 + len + 1;
}
const acornOptions = { ecmaVersion: "latest", sourceType: "module", allowHashBang: true };
const scopeOptions = { ...acornOptions, ranges: true };

function time(fn) {
  for (const s of sources) fn(s);  // warm-up round
  const t0 = process.hrtime.bigint();
  for (let r = 0; r < rounds; r++) for (const s of sources) fn(s);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

const result = {
  acorn: time((s) => acorn.parse(s, acornOptions)),
  meriyah: time((s) => meriyah.parseModule(s, { next: true })),
  acorn_eslint_scope: time((s) =>
    eslintScope.analyze(acorn.parse(s, scopeOptions), { ecmaVersion: 2022, sourceType: "module" })),
};
process.stdout.write(JSON.stringify(result) + "\n");
