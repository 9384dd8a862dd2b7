#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#
# usage: scripts/fuzz.sh [-t SECONDS] [-j JOBS] [TARGET...]
#   -t  how long each target runs (default 60)
#   -j  parallel fuzzing processes per target (default 1)
#   TARGET  folder names under fuzz/ (default: every target)
#
# Each target starts from its seed corpus (fuzz/<name>/corpus) and keeps what
# it learns in build-fuzz/corpus/<name>, so later runs go on from there. An
# input that crashes, leaks or trips a sanitizer is written to
# fuzz/<name>/regressions/, which the normal test run replays: fix the fault,
# and commit the input with the fix. Exits non-zero when any target failed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLARY_FUZZ_BUILD:-$here/build-fuzz}"
seconds=60
jobs=1
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n 2,14p "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$here"/fuzz/*/; do
    [ -f "$d/CMakeLists.txt" ] && targets+=("$(basename "$d")")
  done
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLARY_FUZZ=ON \
  -DQUILLARY_BUILD_TESTS=OFF -DQUILLARY_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  regressions="$here/fuzz/$t/regressions"
  mkdir -p "$corpus" "$regressions"
  echo "== $t (${seconds}s)"
  parallel=()
  # With several jobs libFuzzer writes fuzz-<n>.log into the current folder.
  if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
  if ! (cd "$build" && "$build/bin/${t}_fuzz" "$corpus" "$here/fuzz/$t/corpus" \
      -max_total_time="$seconds" "${parallel[@]}" -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$regressions/" -print_final_stats=1 >"$build/$t.log" 2>&1); then
    failed+=("$t")
    tail -40 "$build/$t.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$build/$t.log" | tail -3 || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in fuzz/<name>/regressions/)"
  exit 1
fi
echo "fuzz targets passed: ${targets[*]}"
