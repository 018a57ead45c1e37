// What the node oracles share: the record files that the Python tests write,
// and the conversion of UTF-16 offsets to the UTF-8 byte offsets that the
// native side reports.
"use strict";
const fs = require("fs");

// The texts of a file of records "<byte length>\n<UTF-8 bytes>\n".
function readRecords(file) {
  const buf = fs.readFileSync(file);
  const out = [];
  let i = 0;
  while (i < buf.length) {
    const nl = buf.indexOf(10, i);
    if (nl < 0) break;
    const len = parseInt(buf.toString("latin1", i, nl), 10);
    out.push(buf.toString("utf8", nl + 1, nl + 1 + len));
    i = nl + 1 + len + 1;
  }
  return out;
}

// UTF-8 byte offset of every UTF-16 offset of `s`.
function byteOffsets(s) {
  const map = new Int32Array(s.length + 1);
  let b = 0;
  for (let i = 0; i < s.length; i++) {
    map[i] = b;
    const c = s.charCodeAt(i);
    if (c < 0x80) b += 1;
    else if (c < 0x800) b += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        map[i + 1] = b;
        b += 4;
        i++;
        continue;
      }
      b += 3;
    } else b += 3;
  }
  map[s.length] = b;
  return map;
}

module.exports = { readRecords, byteOffsets };
