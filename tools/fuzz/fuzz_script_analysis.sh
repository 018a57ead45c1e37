#!/usr/bin/env bash
# Builds the libFuzzer harness of the JavaScript analyses (fuzz_script_analysis.cc)
# with Debian's clang (address and undefined-behaviour sanitizers) and runs it.
#
#   tools/fuzz/fuzz_script_analysis.sh [SECONDS]   # default 1800; corpus in build-fuzz/script-corpus
#
# Seeds: component scripts and Alpine expressions written here, and the npm
# oracles' JavaScript files (tests/node) when present.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build-fuzz
seconds=${1:-1800}
mkdir -p "$out/script-corpus" "$out/script-seeds"
src=$root/src
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" \
  "$src"/script_analysis/{syntax,browser_source,browser_lean,component_walk,component_source,component_members}.cc \
  "$src"/js_syntax/{ast,lexer,number,parser,regexp,semantic,static_key}.cc \
  "$src"/common/{utf8,unicode,stack_guard}.cc "$root"/tools/fuzz/fuzz_script_analysis.cc \
  -licuuc -licudata -lpthread -o "$out/fuzz_script_analysis"
seeds=(
  '$component(({ props, state: s, scope }) => { s.x; scope.a = props.title; Object.assign(scope, { b: 1, c }); scope = {}; scope.d = 2 })'
  '$component({ init({ props, scope: s = {} }) { s["k"] = props[`t`]; () => { s.z = 1 } }, init: () => 1 })'
  'import { $component } from "x"; $component(({ data }) => data?.a)'
  'open = !open; await fetch(url).then((r) => r.json())'
  'let x = 1; x + y; return done'
  'items.filter((i, { a = i } = o) => i.done && a).length > 0 && !loading'
  'let total = 0; for (const { price, qty = 1 } of rows) { total += price * qty } [a, b = total] = pair; return total'
)
for i in "${!seeds[@]}"; do printf '%s' "${seeds[$i]}" > "$out/script-seeds/seed$i.js"; done
if [[ -d $root/tests/node/node_modules ]]; then
  find "$root/tests/node/node_modules" -name '*.js' -size -16k -exec cp {} "$out/script-seeds/" \; 2>/dev/null || true
fi
cd "$out"
exec ./fuzz_script_analysis -jobs=1 -workers=1 -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -print_final_stats=1 script-corpus script-seeds
