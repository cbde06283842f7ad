#!/usr/bin/env bash
# Builds a face's host-call fuzz target (clang-14, libFuzzer, ASan+UBSan) in
# its own build directory and runs it.
#
#   scripts/fuzz.sh [FACE] [SECONDS [libFuzzer options ...]]
#
# FACE is vst2 (the default), clap, vst3 or lv2; SECONDS defaults to 60.
# ORBASIL_FUZZ_BUILD_DIR picks the build directory (default build-fuzz);
# several faces may run at once from one build. The committed seeds
# in fuzz/corpus/FACE are only read; inputs the run finds go to
# <build>/fuzz-corpus/FACE and carry over to the next run, reproducers of a
# finding to <build>/fuzz-artifacts/FACE. Exits non-zero on a finding.
# ORBASIL_FUZZ_BUILD_ONLY=1 builds every face's target and runs none.
#
#   scripts/fuzz.sh coverage [FACE ...]     clap, vst3 and lv2 by default
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBASIL_FUZZ_BUILD_DIR:-$root/build-fuzz}
[[ "$build" = /* ]] || build=$root/$build
command -v clang++-14 >/dev/null || { echo "clang++-14 not found: scripts/install-deps.sh --ci" >&2; exit 2; }

# scripts/fuzz.sh coverage [FACE ...]: the line coverage of each face's
# source (and of the shared layer) that its fuzzer reaches, replaying the
# committed seeds and what runs in <build> found, from a build of its own
# with clang's source-based coverage (<build>-coverage).
if [[ "${1:-}" == coverage ]]; then
  shift
  cov=$build-coverage
  cmake -S "$root" -B "$cov" -DCMAKE_CXX_COMPILER=clang++-14 -DORBASIL_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" -DORBASIL_SANITIZE=address,undefined \
    -DORBASIL_TESTS=OFF -DORBASIL_TOOLS=OFF -DORBASIL_BENCH=OFF >/dev/null
  faces=("$@")
  [[ ${#faces[@]} -gt 0 ]] || faces=(clap vst3 lv2)
  for face in "${faces[@]}"; do
    case "$face" in
      clap) module=lib/clap/Orbasil.clap ;;
      vst3) module= ;; # its architecture folder, once built
      lv2) module=lib/lv2/orbasil.lv2/orbasil.so ;;
      *) echo "coverage: $face: one of clap, vst3, lv2" >&2; exit 2 ;;
    esac
    cmake --build "$cov" --target "${face}_calls_fuzz" -j "$(nproc)" >/dev/null
    [[ $face == vst3 ]] && module=$(cd "$cov" && ls lib/vst3/Orbasil.vst3/Contents/*/Orbasil.so)
    rm -rf "$cov/profiles/$face"
    mkdir -p "$cov/profiles/$face" "$build/fuzz-corpus/$face"
    LLVM_PROFILE_FILE="$cov/profiles/$face/%m-%p.profraw" "$cov/fuzz/${face}_calls_fuzz" -runs=0 \
      "$build/fuzz-corpus/$face" "$root/fuzz/corpus/$face" 2>"$cov/profiles/$face.log" || {
      echo "coverage: $face: the replay failed, see $cov/profiles/$face.log" >&2; exit 1; }
    llvm-profdata-14 merge -sparse "$cov/profiles/$face"/*.profraw -o "$cov/profiles/$face.profdata"
    echo "== $face: $(find "$build/fuzz-corpus/$face" "$root/fuzz/corpus/$face" -type f | wc -l) inputs replayed"
    llvm-cov-14 report "$cov/fuzz/${face}_calls_fuzz" -object "$cov/$module" \
      -instr-profile "$cov/profiles/$face.profdata" "$root/$face" "$root/face"
  done
  exit 0
fi

face=vst2
if [[ $# -gt 0 && ! "$1" =~ ^[0-9]+$ ]]; then
  face=$1
  shift
fi
case "$face" in
  vst2) target=host_calls_fuzz ;;
  clap | vst3 | lv2) target=${face}_calls_fuzz ;;
  *) echo "usage: $0 [vst2|clap|vst3|lv2] [SECONDS [libFuzzer options]]" >&2; exit 2 ;;
esac
seconds=${1:-60}
[[ $# -gt 0 ]] && shift
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: $0 [vst2|clap|vst3|lv2] [SECONDS [libFuzzer options]]" >&2; exit 2; }

targets=$target
[[ -n "${ORBASIL_FUZZ_BUILD_ONLY:-}" ]] && targets="host_calls_fuzz clap_calls_fuzz vst3_calls_fuzz lv2_calls_fuzz"
# Runs started together build one at a time.
mkdir -p "$build"
(
  flock 9
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DORBASIL_FUZZ=ON \
    -DORBASIL_SANITIZE=address,undefined -DORBASIL_WERROR=ON \
    -DORBASIL_TESTS=OFF -DORBASIL_TOOLS=OFF -DORBASIL_BENCH=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$build" --target $targets -j "$(nproc)"
) 9>"$build/.fuzz-build.lock"
[[ -n "${ORBASIL_FUZZ_BUILD_ONLY:-}" ]] && exit 0

corpus=$build/fuzz-corpus/$face
artifacts=$build/fuzz-artifacts/$face
mkdir -p "$corpus" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
"$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$corpus" "$root/fuzz/corpus/$face" || status=$?
if [[ $status -ne 0 ]]; then
  echo "fuzz: $face: finding (status $status); reproducers in $artifacts:" >&2
  ls -1 "$artifacts" >&2 || true
  echo "replay one with: ORBASIL_FUZZ_TRACE=1 $build/fuzz/$target <file>" >&2
fi
exit "$status"
