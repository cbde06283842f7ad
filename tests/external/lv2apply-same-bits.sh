#!/usr/bin/env bash
# lilv's lv2apply, a host built by Debian, renders a sweep through the bundle
# at a table of settings; each output's samples must have the digest of the
# x86-64 render with the SSE2 variant of libm's expf (DIGESTS). On x86-64
# that is the installed lv2apply under GLIBC_TUNABLES; in an aarch64 cross
# build it is Debian's arm64 lv2apply, unpacked into ARM64_HOST_DIR (not
# installed) and run under the emulator, so both machines are held to the
# same bits.
#
#   tests/external/lv2apply-same-bits.sh ORBASIL-RENDER LV2_PATH DIGESTS [ARM64_HOST_DIR]
#
# ORBASIL_EMULATOR (e.g. "qemu-aarch64 -L /") runs the build's binaries.
# ORBASIL_GOLDEN_WRITE=1 rewrites DIGESTS from this run (x86-64 only).
# Exit status: 0 pass, 1 fail, 77 skipped (no lv2apply, the arm64 one
# cannot be fetched, or a sanitizer build).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $# -eq 3 || $# -eq 4 ]] || fail "usage: $0 ORBASIL-RENDER LV2_PATH DIGESTS [ARM64_HOST_DIR]"
render=$1
export LV2_PATH=$(realpath "$2")
digests=$3
emulator=${ORBASIL_EMULATOR:-}
here=$(dirname "$(realpath "$0")")

runtime=$(ldd "$LV2_PATH/orbasil.lv2/orbasil.so" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "the bundle is built with a sanitizer ($runtime)"

if [[ $# -eq 4 ]]; then
  hostdir=$(realpath -m "$4")
  "$here/../../scripts/fetch-arm64-lv2apply.sh" "$hostdir" || skip "Debian's arm64 lv2apply could not be fetched"
  lv2apply=($emulator -E "LD_LIBRARY_PATH=$hostdir/lib" "$hostdir/usr/bin/lv2apply")
else
  command -v lv2apply >/dev/null || skip "lv2apply not installed (Debian package lilv-utils)"
  # x86-64's libm in its SSE2 variant; aarch64's expf has those bits anyway.
  [[ $(uname -m) == x86_64 ]] && export GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA
  lv2apply=(lv2apply)
fi

dir=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$dir"' EXIT

# The digest of a WAV file's samples (its header holds a time stamp).
samples() {
  local offset
  offset=$(grep -obUa -m1 data "$1" | head -1 | cut -d: -f1)
  [[ -n "$offset" ]] || { echo "no data chunk"; return; }
  tail -c +$((offset + 9)) "$1" | sha256sum | cut -c1-32
}

$emulator "$render" --generate sweep --rate 48000 --seconds 0.5 "$dir/in.wav" || fail "could not generate the sweep"

settings=(
  "defaults|"
  "odd50|-c odd 50"
  "bright|-c even 40 -c odd 50 -c process 60 -c tune 2880 -c order 4"
  "lowpass6_post|-c filter_type 0 -c order 6 -c filter_mode 2 -c tune 6000 -c even 70 -c odd 90 -c process 100"
  "audition|-c audition 1 -c even 30 -c odd 60 -c process 80 -c tune 1200"
  "bypass_full|-c filter_mode 0 -c even 100 -c odd 100 -c process 100"
)
got=("input $(samples "$dir/in.wav")")
for s in "${settings[@]}"; do
  name=${s%%|*}
  # shellcheck disable=SC2086
  timeout 120 "${lv2apply[@]}" -i "$dir/in.wav" -o "$dir/$name.wav" ${s#*|} urn:orbasil:exciter ||
    fail "lv2apply failed at $name"
  got+=("$name $(samples "$dir/$name.wav")")
done

if [[ -n "${ORBASIL_GOLDEN_WRITE:-}" ]]; then
  [[ $# -eq 3 ]] || fail "digests are written from the x86-64 render"
  { echo "# lv2apply renders of a 0.5 s sweep: setting, digest of the samples (x86-64, SSE2 variant of expf); tests/external/lv2apply-same-bits.sh"
    printf '%s\n' "${got[@]}"; } >"$digests"
  echo "wrote $digests"
  exit 0
fi

failed=0
for line in "${got[@]}"; do
  name=${line%% *}
  want=$(awk -v n="$name" '$1 == n { print $2 }' "$digests")
  if [[ "$line" == "$name $want" ]]; then
    echo "same bits: $name"
  else
    echo "differs: $name (${line#* } instead of ${want:-nothing})"
    failed=1
  fi
done
[[ $failed -eq 0 ]] || fail "lv2apply's renders differ from the x86-64 ones"
echo "PASS: lv2apply renders the x86-64 bits at ${#settings[@]} settings"
