#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-14 into build-fuzz/ and runs
# each one for SECONDS (default 60), two at a time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# New inputs go to build-fuzz/corpus/<target>; crashes to build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_textfile fuzz_unseal fuzz_encrypted fuzz_picture fuzz_vcard fuzz_csv fuzz_davxml fuzz_birthday)
build="$root/build-fuzz"

flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" \
  -DTOLVANE_FUZZ=ON -DTOLVANE_BENCH=OFF -DTOLVANE_WERROR=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/findings"
export QT_QPA_PLATFORM=offscreen
# Leaks inside Qt's and fontconfig's one-time set-up are not findings.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
status=0
# The picture loader promises about a second and a few hundred megabytes a file: its target runs
# with a timeout of ten seconds (the sanitizer slows it down), 2 GB of memory, and inputs long
# enough to reach its bounds (50,000 records of a metafile).
limits() {
  case "$1" in
  fuzz_picture) echo "-max_len=1048576 -timeout=10 -rss_limit_mb=2048" ;;
  *) echo "-max_len=40000 -timeout=20 -rss_limit_mb=3072" ;;
  esac
}
run() {
  local t="$1" corpus="$build/corpus/${1#fuzz_}"
  mkdir -p "$corpus"
  # shellcheck disable=SC2046 # the limits are separate words
  "$build/fuzz/$t" "$corpus" "$root/fuzz/corpus/${t#fuzz_}" \
    -max_total_time="$secs" $(limits "$t") \
    -artifact_prefix="$build/findings/$t-" -print_final_stats=1 \
    >"$build/$t.log" 2>&1 || { echo "$t: FINDING, see $build/$t.log"; return 1; }
  echo "$t: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build/$t.log" | tail -1)"
  grep -E 'stat::(number_of_executed_units|peak_rss_mb)' "$build/$t.log" || true
}
# Two at a time: the machine has two cores.
pids=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge 2 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
