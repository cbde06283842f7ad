#!/usr/bin/env bash
# Builds the host-call fuzz target (clang-14, libFuzzer, ASan+UBSan) in its
# own build directory and runs it.
#
#   scripts/fuzz.sh [SECONDS [libFuzzer options ...]]     SECONDS defaults to 60
#
# ORBASIL_FUZZ_BUILD_DIR picks the build directory (default build-fuzz).
# The committed seeds in fuzz/corpus are only read; inputs the run finds go
# to <build>/fuzz-corpus and carry over to the next run, reproducers of a
# finding to <build>/fuzz-artifacts. Exits non-zero on a finding.
set -euo pipefail

seconds=${1:-60}
[[ $# -gt 0 ]] && shift
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: $0 [SECONDS [libFuzzer options]]" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBASIL_FUZZ_BUILD_DIR:-$root/build-fuzz}
command -v clang++-14 >/dev/null || { echo "clang++-14 not found: scripts/install-deps.sh --ci" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DORBASIL_FUZZ=ON \
  -DORBASIL_SANITIZE=address,undefined -DORBASIL_WERROR=ON \
  -DORBASIL_TESTS=OFF -DORBASIL_TOOLS=OFF -DORBASIL_BENCH=OFF >/dev/null
cmake --build "$build" --target host_calls_fuzz -j "$(nproc)"

mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
"$build/fuzz/host_calls_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-artifacts/" "$@" "$build/fuzz-corpus" "$root/fuzz/corpus" || status=$?
if [[ $status -ne 0 ]]; then
  echo "fuzz: finding (status $status); reproducers in $build/fuzz-artifacts:" >&2
  ls -1 "$build/fuzz-artifacts" >&2 || true
  echo "replay one with: $build/fuzz/host_calls_fuzz <file>" >&2
fi
exit "$status"
