#!/usr/bin/env bash
# Builds tools/fuzz/fuzz_locale_format.cc with libFuzzer, ASan and UBSan (clang 14)
# into build-fuzz/ and runs one target for a number of seconds:
#
#   tools/fuzz/fuzz_locale_format.sh json   60
#   tools/fuzz/fuzz_locale_format.sh number 60
#   tools/fuzz/fuzz_locale_format.sh date   60
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:-json}
seconds=${2:-60}
out="$root/build-fuzz"
mkdir -p "$out/corpus-$target"
srcs=("$root"/src/json/*.cc "$root"/src/locale_format/*.cc "$root"/src/common/utf8.cc "$root"/src/common/unicode.cc
      "$root"/src/common/sha256.cc "$root"/src/common/quoted.cc)
if [[ ! -x $out/fuzz_locale_format || -n $(find "${srcs[@]}" "$root/tools/fuzz/fuzz_locale_format.cc" -newer "$out/fuzz_locale_format") ]]; then
  clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$root/tools/fuzz/fuzz_locale_format.cc" "${srcs[@]}" \
    $(pkg-config --libs icu-i18n icu-uc) -lcrypto -o "$out/fuzz_locale_format"
fi
case $target in
  json) seeds=('{}' '{"date":{"d":{"length":"short"}}}' '[{},{"p":["omit"]}]' '{"number":{"n":{"input":{"notation":{"decimal":null}}}}}') ;;
  number) seeds=('a1.234,50' 'b1,234,567.891' 'c-5%' 'd1.5e-3' 'e--5%') ;;
  date) seeds=($'\x01\x1823.11.1987' $'\x01\x0823.11.87' $'\x10\x06Nov 23, 1987' $'\x10\x021:05\u202fPM'
               $'\x01\x1423.11.1987, 13:47:59' $'\x04\x112567\x1f2\x1f29' $'\x07\x0312\x1f00\x1f-\x1f\u4e0a\u5348'
               $'\x10\x151987\x1fNov\x1f23\x1f1\x1f47\x1f59\x1fPM'
               $'\x10\x17\xc3\x07\x0b\x17\x0d\x2f\x3b\x60\x09\x08\x01\x01Europe/Berlin') ;;
esac
i=0
for s in "${seeds[@]}"; do printf '%s' "$s" > "$out/corpus-$target/seed$i"; i=$((i + 1)); done
ZELVO_FUZZ_TARGET=$target "$out/fuzz_locale_format" -max_total_time="$seconds" -max_len=4096 -artifact_prefix="$out/" \
  -print_final_stats=1 "$out/corpus-$target"
