#!/usr/bin/env bash
# Builds tools/fuzz/fuzz_template_grammar.cc with libFuzzer, ASan and UBSan
# (clang 14) into build-fuzz/ and runs it for a number of seconds:
#
#   tools/fuzz/fuzz_template_grammar.sh 300
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
out="$root/build-fuzz"
corpus="$out/corpus-template-grammar"
mkdir -p "$corpus"
srcs=("$root"/src/template_grammar/*.cc "$root"/src/template_ast/*.cc "$root"/src/common/*.cc)
source "$root/tools/fuzz/libfuzzer_build.sh"
build_fuzzer fuzz_template_grammar "${srcs[@]}"
bin="$out/fuzz_template_grammar"
for f in "$root"/tests/python/fixtures/parse_template/*.html; do cp "$f" "$corpus/"; done
seeds=('<div class="a" {# c #}>{{ f({"a": [1]}) }}</div>' '<script>x = {{ y }};</script><z-raw>{{ a }}</z-raw>'
       '{{ x # note' '<!-- a --><!x><?y?>{# z #}text' "{{ '''a''' \"b\" {c: {d}} }}" '<a b=c d e="{{ f }}"/>')
i=0
for s in "${seeds[@]}"; do printf '%s' "$s" > "$corpus/seed$i"; i=$((i + 1)); done
"$bin" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus"
