#!/usr/bin/env bash
# Builds tools/fuzz/fuzz_safe_eval.cc with libFuzzer, ASan and UBSan (clang 14)
# into build-fuzz/ and runs it for a number of seconds:
#
#   tools/fuzz/fuzz_safe_eval.sh 300
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
out="$root/build-fuzz"
corpus="$out/corpus-safe-eval"
mkdir -p "$corpus"
srcs=("$root"/src/safe_eval/*.cc "$root"/src/python_syntax/*.cc "$root"/src/template_ast/*.cc
      "$root"/src/common/*.cc)
source "$root/tools/fuzz/libfuzzer_build.sh"
build_fuzzer fuzz_safe_eval "${srcs[@]}"
bin="$out/fuzz_safe_eval"
seeds=('user.name + 1' '[x.a for x in y if x] + [1, 2][0:1:2]' 'f"{a!r:>{w}} {b=}" t"{c:{d}}"'
       'lambda a, /, b=c, *d, e, **f: (g := a) or h(*d, k=1, **f)' $'{a: b, **c}  # note\n'
       '{x: [1, (2, 3)] for x, y in z}' $'\xc3\xa9t\xc3\xa9 .  b [ c ]' '(yield)' "b'x' 'y' u'z'")
i=0
for s in "${seeds[@]}"; do printf '%s' "$s" > "$corpus/seed$i"; i=$((i + 1)); done
"$bin" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus"
