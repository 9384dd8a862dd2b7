#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with ctest.
# Usage: scripts/test.sh [build folder]   (default: build-tests)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-tests}"

bash "$here/scripts/install-deps.sh"

# A compiler cache, where one is installed, makes rebuilds of other
# checkouts of the same tree cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLARY_SANITIZE=ON "${launcher[@]}"
cmake --build "$build" --parallel "$(nproc)"

# Leak reports from Qt's and OpenSSL's process-wide caches are not faults of
# ours; every other sanitizer finding fails the run.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300

# Every fuzz target for a short while under clang's sanitizers, so that a
# regression in a parser of outside input is caught (scripts/fuzz.sh runs
# them for longer). The build takes every core, as the one above does; half
# the cores run targets side by side.
side=$(( $(nproc) / 2 )); [ "$side" -ge 1 ] || side=1
QUILLARY_BUILD_JOBS="${QUILLARY_BUILD_JOBS:-$(nproc)}" bash "$here/scripts/fuzz.sh" -t "${QUILLARY_FUZZ_SECONDS:-10}" -p "$side"
