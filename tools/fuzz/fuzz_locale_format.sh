#!/usr/bin/env bash
# Builds tools/fuzz/fuzz_locale_format.cc with libFuzzer, ASan and UBSan (clang 14)
# into build-fuzz/ and runs one target for a number of seconds:
#
#   tools/fuzz/fuzz_locale_format.sh json   60
#   tools/fuzz/fuzz_locale_format.sh number 60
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
esac
i=0
for s in "${seeds[@]}"; do printf '%s' "$s" > "$out/corpus-$target/seed$i"; i=$((i + 1)); done
ZELVO_FUZZ_TARGET=$target "$out/fuzz_locale_format" -max_total_time="$seconds" -max_len=4096 \
  -print_final_stats=1 "$out/corpus-$target"
