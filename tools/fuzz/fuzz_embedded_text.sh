#!/usr/bin/env bash
# Builds tools/fuzz/fuzz_embedded_text.cc with libFuzzer, ASan and UBSan
# (clang 14) into build-fuzz/ and runs it for a number of seconds:
#
#   tools/fuzz/fuzz_embedded_text.sh 300
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
out="$root/build-fuzz"
corpus="$out/corpus-embedded-text"
mkdir -p "$corpus"
srcs=("$root"/src/template_format/*.cc "$root"/src/python_format/*.cc "$root"/src/python_syntax/*.cc
      "$root"/src/template_parser/*.cc "$root"/src/template_grammar/*.cc "$root"/src/template_ast/*.cc
      "$root"/src/expression_lang/*.cc "$root"/src/safe_eval/*.cc "$root"/src/common/*.cc)
source "$root/tools/fuzz/libfuzzer_build.sh"
build_fuzzer fuzz_embedded_text "${srcs[@]}"
bin="$out/fuzz_embedded_text"
seeds=($'\x00\n    stmt;\n  ' $'\x01\n  a { b: c; }\n' $'\x02t = `a ${b} c`;\n/x/.test(y) / 2' $'\x10/* a\r\n b */'
       $'\x40x  in   items if x' $'\xc0f(a,b,)  # c' $'\x03@charset "x";\n' $'\x00#!/bin/sh\n\xef\xbb\xbfx')
i=0
for s in "${seeds[@]}"; do printf '%s' "$s" > "$corpus/seed$i"; i=$((i + 1)); done
"$bin" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 "$corpus"
