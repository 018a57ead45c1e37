#!/usr/bin/env bash
# Builds the libFuzzer harness of the JavaScript front end with Debian's clang
# (address and undefined-behaviour sanitizers) and runs it.
#
#   tools/fuzz/fuzz_js_syntax.sh [SECONDS]     # default 1800; corpus in build-fuzz/js-corpus
#
# The seed corpus is the npm oracles' JavaScript files (tests/node) when present.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build-fuzz
seconds=${1:-1800}
mkdir -p "$out/js-corpus" "$out/js-seeds"
src=$root/src
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" \
  "$src"/js_syntax/{ast,lexer,number,parser,regexp,semantic,static_key}.cc \
  "$src"/common/{utf8,unicode}.cc "$src"/js_syntax/tools/fuzz.cc \
  -licuuc -licudata -o "$out/fuzz_js_syntax"
if [[ -d $root/tests/node/node_modules ]]; then
  find "$root/tests/node/node_modules" -name '*.js' -size -64k -exec cp {} "$out/js-seeds/" \; 2>/dev/null || true
fi
cd "$out"
exec ./fuzz_js_syntax -jobs=1 -workers=1 -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -print_final_stats=1 js-corpus js-seeds
