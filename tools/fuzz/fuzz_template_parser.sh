#!/usr/bin/env bash
# Builds tools/fuzz/fuzz_template_parser.cc with libFuzzer, ASan and UBSan
# (clang 14) into build-fuzz/ and runs it for a number of seconds:
#
#   tools/fuzz/fuzz_template_parser.sh 300
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
out="$root/build-fuzz"
corpus="$out/corpus-template-parser"
mkdir -p "$corpus"
srcs=("$root"/src/template_parser/*.cc "$root"/src/template_grammar/*.cc "$root"/src/template_ast/*.cc
      "$root"/src/expression_lang/*.cc "$root"/src/safe_eval/*.cc "$root"/src/python_syntax/*.cc
      "$root"/src/common/*.cc)
source "$root/tools/fuzz/libfuzzer_build.sh"
build_fuzzer fuzz_template_parser "${srcs[@]}"
bin="$out/fuzz_template_parser"
for f in "$root"/tests/python/fixtures/parse_template/*.html; do cp "$f" "$corpus/"; done
python3 -c "import sys; sys.path.insert(0, sys.argv[1]); import corpus; print(corpus.zelvo_page(1000), end='')" \
  "$root/bench/template_parser" > "$corpus/corpus-page"
seeds=($'<z-for each="a in b">\r\n  <li z-if="a">{{ a.b }}</li>\n</z-for>' $'<p>\xc3\xa9\n\t{{ x }}</p>'
       '<z-c><z-fill name="a" data="{ b, c as d }">{{ d }}</z-fill></z-c>'
       $'<div z-x="<>{{ y }}</>" #z-key="k">\n{# c #}</div>' '<Z-If cond="a"></Z-If>')
i=0
for s in "${seeds[@]}"; do printf '%s' "$s" > "$corpus/seed$i"; i=$((i + 1)); done
"$bin" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus"
