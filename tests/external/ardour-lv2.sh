#!/usr/bin/env bash
# Ardour 7 as a real LV2 host: a headless session (ardour-lua, dummy backend)
# loads the bundle from LV2_PATH and processes a sine through it; see
# ardour-lv2.lua for the checks.
#
#   tests/external/ardour-lv2.sh LV2_PATH
#
# Ardour 7.3 itself crashes at teardown about one run in five: a run counts
# once the script has printed its verdict, and a run without one is retried.
#
# Exit status: 0 pass, 1 fail, 77 skipped (no ardour-lua, or a sanitizer build).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $# -eq 1 && -f "$1/orbasil.lv2/manifest.ttl" ]] || fail "usage: $0 LV2_PATH (holding orbasil.lv2)"
lv2path=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

lua=${ARDOUR_LUA:-}
if [[ -z "$lua" ]]; then
  for candidate in ardour8-lua ardour7-lua; do
    command -v "$candidate" >/dev/null && { lua=$(command -v "$candidate"); break; }
  done
fi
[[ -n "$lua" ]] || skip "ardour-lua is not installed (Debian package ardour)"
runtime=$(ldd "$lv2path/orbasil.lv2/orbasil.so" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "the bundle is built with a sanitizer ($runtime); Ardour cannot host it"

home=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$home"' EXIT

for attempt in 1 2 3; do
  rm -rf "$home/session"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" LV2_PATH="$lv2path" \
    ORBASIL_SESSION_DIR="$home/session" timeout 120 "$lua" "$here/ardour-lv2.lua" >"$home/log" 2>&1
  status=$?
  cat "$home/log"
  if grep -q '^ORBASIL-LV2-OK$' "$home/log"; then
    [[ $status -eq 0 ]] || echo "note: ardour-lua exited with $status after the checks passed"
    echo "PASS: Ardour loaded urn:orbasil:exciter and processed audio through it (attempt $attempt)"
    exit 0
  fi
  # A failed check is a verdict; only a run that ended before one is retried.
  grep -q 'assertion failed\|Error:' "$home/log" && fail "a check failed in Ardour (status $status)"
  echo "attempt $attempt ended with status $status before a verdict; retrying"
done
fail "ardour-lua gave no verdict in three attempts"
