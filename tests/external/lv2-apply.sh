#!/usr/bin/env bash
# lilv's command-line tools on the bundle: lv2info lists the factory
# presets, lv2apply renders a fixed setting bit for bit as orbasil-render
# renders the VST plug-in from frame 0 (lv2apply calls run(1) per frame, so
# the settled start is what makes this hold), and with `enabled` 0 the tone
# comes out as pure as it went in.
#
#   tests/external/lv2-apply.sh ORBASIL-RENDER LV2_PATH VST_PLUGIN
#
# Exit status: 0 pass, 1 fail, 77 skipped (lilv-utils missing, or a sanitizer build).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $# -eq 3 ]] || fail "usage: $0 ORBASIL-RENDER LV2_PATH VST_PLUGIN"
render=$1
export LV2_PATH=$2
vst=$3
uri=urn:orbasil:exciter
command -v lv2apply >/dev/null || skip "lv2apply not installed (Debian package lilv-utils)"
command -v lv2info >/dev/null || skip "lv2info not installed (Debian package lilv-utils)"
# An uninstrumented host cannot load a plug-in built with a sanitizer.
runtime=$(ldd "$LV2_PATH/orbasil.lv2/orbasil.so" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "the bundle is built with a sanitizer ($runtime)"

dir=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$dir"' EXIT

presets=$(lv2info "$uri" | awk '/Presets:/ { on = 1; next } on && NF == 0 { exit } on { sub(/^[ \t]+/, ""); print }')
echo "lv2info presets: $(tr '\n' ',' <<<"$presets")"
for name in "Bright" "Gentle Air" "Warm Bass" "Vocal Presence" "Harmonics Only"; do
  grep -qx "$name" <<<"$presets" || fail "lv2info does not list the preset \"$name\""
done

# Half a second of 48 kHz float: 24000 stereo frames of 8 bytes end each file.
"$render" --generate chord --rate 48000 --seconds 0.5 "$dir/in.wav" || fail "could not generate the chord"
"$render" --generate tone --freq 1000 --rate 48000 --seconds 0.5 "$dir/tone.wav" || fail "could not generate the tone"
audio_bytes=$((24000 * 2 * 4))

timeout 60 lv2apply -i "$dir/in.wav" -o "$dir/lv2.wav" -c odd 50 -c even 40 -c tune 2880 -c order 4 "$uri" ||
  fail "lv2apply exited with $?"
"$render" --plugin "$vst" --quiet --set "Odd Harmonics=0.5" --set "Even Harmonics=0.4" --set "Mid-Hi-Tune=0.12" \
  --set "Order=0.5" "$dir/in.wav" "$dir/vst.wav" || fail "orbasil-render failed"
[[ $(stat -c %s "$dir/lv2.wav") -eq $(stat -c %s "$dir/vst.wav") ]] || fail "the two renders differ in size"
cmp <(tail -c "$audio_bytes" "$dir/lv2.wav") <(tail -c "$audio_bytes" "$dir/vst.wav") ||
  fail "lv2apply's render differs from orbasil-render's"
echo "lv2apply equals orbasil-render bit for bit ($audio_bytes bytes of samples)"

# The third harmonic, in dBc, of a file as orbasil-render measures it.
h3() { "$render" --analyze --freq 1000 "$1" | awk '/^H3 / { print $(NF-1) }'; }
timeout 60 lv2apply -i "$dir/tone.wav" -o "$dir/on.wav" -c odd 50 "$uri" || fail "lv2apply exited with $?"
timeout 60 lv2apply -i "$dir/tone.wav" -o "$dir/off.wav" -c odd 50 -c enabled 0 "$uri" || fail "lv2apply exited with $?"
before=$(h3 "$dir/tone.wav")
on=$(h3 "$dir/on.wav")
off=$(h3 "$dir/off.wav")
echo "H3: $before dBc in, $on dBc processed, $off dBc bypassed"
[[ -n "$before" && -n "$on" && -n "$off" ]] || fail "could not measure the third harmonic"
awk -v b="$before" -v a="$on" -v o="$off" 'BEGIN { exit !(b < -120 && a > -90 && o < -120) }' ||
  fail "expected a pure tone in, a third harmonic above -90 dBc processed and none bypassed"
echo "PASS: lilv's tools list the presets, render the settled bits and bypass"
