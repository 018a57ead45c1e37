// Times Prettier's HTML formatter (print width 100, tab width 2) over the
// files named on the command line and prints one line per file:
// "<path> <seconds per format>".
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../tests/node/package.json", import.meta.url));
const loaded = await import(require.resolve("prettier"));
const prettier = loaded.format ? loaded : loaded.default;
const options = { parser: "html", printWidth: 100, tabWidth: 2 };

for (const path of process.argv.slice(2)) {
  const text = readFileSync(path, "utf8");
  await prettier.format(text, options);  // warm up
  let n = 1;
  for (;;) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await prettier.format(text, options);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (seconds >= 0.5 || n >= 64) {
      console.log(`${path} ${seconds / n}`);
      break;
    }
    n *= 2;
  }
}
