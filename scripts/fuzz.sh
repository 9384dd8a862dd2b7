#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#
# usage: scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-p TARGETS] [TARGET...]
#   -t  how long each target runs (default 60)
#   -j  parallel fuzzing processes per target (default 1)
#   -p  how many targets run side by side (default 1)
#   TARGET  folder names under fuzz/ (default: every target)
#
# Each target starts from its seed corpus (fuzz/<name>/corpus) and keeps what
# it learns in build-fuzz/corpus/<name>, so later runs go on from there. An
# input that crashes, leaks, times out or trips a sanitizer is written to
# fuzz/<name>/regressions/, which the normal test run replays: fix the fault,
# and commit the input with the fix. Exits non-zero when any target failed.
# The fuzzers run under "nice -n 19" (the machine stays usable); the build
# uses QUILLARY_BUILD_JOBS jobs (default 4). Per target, the log is
# build-fuzz/<name>.log; the last line printed sums up the run: executions,
# edges (cov), features (ft) and seconds.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLARY_FUZZ_BUILD:-$here/build-fuzz}"
seconds=60
jobs=1
side=1
while getopts "t:j:p:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    p) side=$OPTARG ;;
    *) sed -n 2,19p "$0"; exit 2 ;;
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
cmake --build "$build" --parallel "${QUILLARY_BUILD_JOBS:-4}" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Runs one target; its exit status is the fuzzer's.
run() {
  local t=$1 corpus="$build/corpus/$1" regressions="$here/fuzz/$1/regressions" parallel=()
  mkdir -p "$corpus" "$regressions" "$build/work/$t/tmp"
  # With several jobs libFuzzer writes fuzz-<n>.log into the current folder.
  if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
  # Scratch folders of the target (TMPDIR) stay in its work folder.
  (cd "$build/work/$t" && TMPDIR="$build/work/$t/tmp" exec nice -n 19 "$build/bin/${t}_fuzz" "$corpus" "$here/fuzz/$t/corpus" \
      -max_total_time="$seconds" "${parallel[@]}" -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$regressions/" -print_final_stats=1 >"$build/$t.log" 2>&1)
}

# One line from the log's final statistics.
summary() {
  local log="$build/$1.log" last
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  printf '%s: %s executions, cov %s, ft %s, %s s\n' "$1" \
    "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)" \
    "$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")" \
    "$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")" \
    "$(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 | grep -oE '[0-9]+ second' | grep -oE '[0-9]+' || echo '?')"
}

failed=()
pending=("${targets[@]}")
declare -A running=()
while [ ${#pending[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
  while [ ${#pending[@]} -gt 0 ] && [ ${#running[@]} -lt "$side" ]; do
    t=${pending[0]}
    pending=("${pending[@]:1}")
    echo "== $t (${seconds}s)"
    rm -f "$build/work/$t.status"
    (set +e; run "$t"; echo $? >"$build/work/$t.status") &
    running[$!]=$t
  done
  wait -n || true
  for pid in "${!running[@]}"; do
    kill -0 "$pid" 2>/dev/null && continue
    t=${running[$pid]}
    unset "running[$pid]"
    if [ "$(cat "$build/work/$t.status" 2>/dev/null)" = 0 ]; then
      summary "$t"
    else
      failed+=("$t")
      tail -40 "$build/$t.log"
    fi
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in fuzz/<name>/regressions/)"
  exit 1
fi
echo "fuzz targets passed: ${targets[*]}"
