#!/usr/bin/env bash
# The main job: show what a host sees when it loads the plug-in.
set -euo pipefail
build=${1:-build}
"$build/tools/vst-probe" "$build/Orbasil.so"
