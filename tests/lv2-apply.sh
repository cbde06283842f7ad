#!/usr/bin/env bash
# lilv's command-line host renders a file through the bundle with one control
# set by symbol, and the odd harmonics it adds are there in the output.
#
#   tests/lv2-apply.sh ORBASIL-RENDER LV2_PATH
#
# orbasil-render makes the tone and measures it. lv2apply offers no features
# and calls run(1) per frame, so this checks loading and processing, not bits.
#
# Exit status: 0 pass, 1 fail, 77 skipped (lv2apply missing, or a sanitizer build).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $# -eq 2 ]] || fail "usage: $0 ORBASIL-RENDER LV2_PATH"
render=$1
export LV2_PATH=$2
command -v lv2apply >/dev/null || skip "lv2apply not installed (Debian package lilv-utils)"
# An uninstrumented host cannot load a plug-in built with a sanitizer.
runtime=$(ldd "$LV2_PATH/orbasil.lv2/orbasil.so" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "the bundle is built with a sanitizer ($runtime)"

dir=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$dir"' EXIT

"$render" --generate tone --freq 1000 --rate 48000 --seconds 0.5 "$dir/in.wav" || fail "could not generate the tone"
timeout 60 lv2apply -i "$dir/in.wav" -o "$dir/out.wav" -c odd 50 urn:orbasil:exciter
status=$?
[[ $status -eq 0 ]] || fail "lv2apply exited with $status"
[[ -s "$dir/out.wav" ]] || fail "lv2apply wrote no output"

# The third harmonic, in dBc, of a file as orbasil-render measures it (the
# "input" column is the file itself).
h3() { "$render" --analyze --freq 1000 "$1" | awk '/^H3 / { print $(NF-1) }'; }
before=$(h3 "$dir/in.wav")
after=$(h3 "$dir/out.wav")
echo "H3: $before dBc in, $after dBc out"
[[ -n "$before" && -n "$after" ]] || fail "could not measure the third harmonic"
awk -v a="$after" -v b="$before" 'BEGIN { exit !(b < -120 && a > -90) }' ||
  fail "expected a pure tone in and a third harmonic above -90 dBc out"
echo "PASS: lv2apply rendered through urn:orbasil:exciter"
