#!/usr/bin/env bash
# Renders test signals through the plug-in at its defaults and at a bright
# setting, measures the harmonics it adds and draws their spectra.
#   scripts/demo.sh [BUILD_DIR [OUT_DIR]]    (defaults: build, demo-out)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out=${2:-$repo/demo-out}
tool=$build/tools/orbasil-render/orbasil-render
plugin=$build/Orbasil.so

for f in "$tool" "$plugin"; do
  [[ -e $f ]] || { echo "demo: $f is missing; build first (make build)" >&2; exit 1; }
done
mkdir -p "$out"

# The factory preset "Bright": at 48 kHz, Odd 0.5, Even 0.4, Process 0.6,
# Mid-Hi-Tune 0.12 (2880 Hz), Order 0.5 (4).
bright=(--preset bright)

# What a host sees when it loads the plug-in.
"$build/tools/vst-probe" "$plugin" > "$out/plugin.txt"

# Test signals made by the tool itself: nothing to download.
"$tool" --generate tone --freq 1000 --seconds 2 "$out/tone.wav"
"$tool" --generate chord --seconds 3 "$out/chord.wav"
"$tool" --generate sweep --seconds 5 "$out/sweep.wav"

for signal in tone chord sweep; do
  "$tool" --plugin "$plugin" --quiet "$out/$signal.wav" "$out/$signal-default.wav"
  "$tool" --plugin "$plugin" --quiet "${bright[@]}" "$out/$signal.wav" "$out/$signal-bright.wav"
done

{
  echo "== default settings"
  "$tool" --plugin "$plugin" --analyze --spectrum "$out/spectrum-default.svg"
  echo
  echo "== bright: ${bright[*]}"
  "$tool" --plugin "$plugin" --analyze --spectrum "$out/spectrum-bright.svg" "${bright[@]}"
} > "$out/analysis.txt"

cat "$out/analysis.txt"
echo
echo "demo output in $out:"
echo "  plugin.txt                      what a host sees on loading $plugin"
echo "  tone.wav chord.wav sweep.wav    test signals (mono float WAV, 48 kHz)"
echo "  *-default.wav *-bright.wav      the same through Orbasil (stereo)"
echo "  analysis.txt                    the harmonic analysis above"
echo "  spectrum-default.svg spectrum-bright.svg   input and output spectra of the 1 kHz tone"
