# Sourced by the libFuzzer scripts beside it. build_fuzzer NAME SOURCE... compiles
# the sources and tools/fuzz/NAME.cc with libFuzzer, ASan and UBSan (clang 14)
# into $out/NAME, one object per source under $out/obj-NAME, two compilers at a
# time; only what changed since the last build is recompiled.
build_fuzzer() {
  local name=$1
  shift
  local objdir="$out/obj-$name"
  mkdir -p "$objdir"
  local flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
               -I"$root/src")
  local objs=() src obj
  for src in "$@" "$root/tools/fuzz/$name.cc"; do
    obj="$objdir/$(echo "${src#$root/}" | tr / _).o"
    objs+=("$obj")
    if [[ ! -f $obj || $src -nt $obj ]]; then
      while (( $(jobs -rp | wc -l) >= 2 )); do wait -n; done
      clang++-14 "${flags[@]}" -c "$src" -o "$obj" &
    fi
  done
  wait
  clang++-14 -fsanitize=fuzzer,address,undefined "${objs[@]}" $(pkg-config --libs icu-i18n icu-uc) -lcrypto \
    -o "$out/$name"
}
