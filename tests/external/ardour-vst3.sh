#!/usr/bin/env bash
# Ardour 7 as a real VST3 host.
#
#   tests/external/ardour-vst3.sh scan BUNDLE.vst3
#       Ardour's VST3 scanner loads the bundle; the cache file it writes is
#       the verdict (the scanner exits 0 even when a bundle fails).
#   tests/external/ardour-vst3.sh session BUNDLE.vst3 VST2_PLUGIN.so
#       Both scanners fill the cache (headless Ardour reads it, it never
#       scans), then a headless session (ardour-lua, dummy backend) processes
#       a sine through both faces and loads the VST3's factory presets; see
#       ardour-vst3.lua for the checks.
#       Ardour 7.3 crashes at teardown about one run in five: a run counts
#       once the script has printed its verdict, and a run without one is
#       retried.
#
# Exit status: 0 pass, 1 fail, 77 skipped (no Ardour, or a sanitizer build).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

mode=${1:-}
[[ ( "$mode" == scan && $# -eq 2 ) || ( "$mode" == session && $# -eq 3 ) ]] ||
  fail "usage: $0 scan BUNDLE.vst3 | session BUNDLE.vst3 VST2_PLUGIN.so"
bundle=$(realpath -e "$2" 2>/dev/null) || fail "no bundle at $2"
name=$(basename "$bundle" .vst3)
module=$(find "$bundle/Contents" -mindepth 2 -maxdepth 2 -name "$name.so" | head -n 1)
[[ -n "$module" ]] || fail "no Contents/<arch>-linux/$name.so in $bundle"
here=$(dirname "$(realpath "$0")")
# The processor's class ID as Ardour prints it: never changes.
uid=4F726241565354339C1E5A273D8B0001

libdir=""
for candidate in /usr/lib/ardour8 /usr/lib/ardour7; do
  [[ -x "$candidate/ardour-vst3-scanner" ]] && { libdir=$candidate; break; }
done
[[ -n "$libdir" ]] || skip "Ardour's ardour-vst3-scanner is not installed (Debian package ardour)"
runtime=$(ldd "$module" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "the bundle is built with a sanitizer ($runtime); Ardour cannot host it"

home=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.vst3" "$home/vst"
# -p keeps the module's time: a module newer than the scanner's cache
# (stamped in whole seconds) makes Ardour drop the plug-in.
cp -rp "$bundle" "$home/.vst3/" || fail "could not copy the bundle"
copied="$home/.vst3/$(basename "$bundle")"
# A module linked in the second the scan runs would count as newer than it.
find "$copied" -exec touch -d '10 seconds ago' {} + || fail "could not date the bundle's copy"

scan3() {
  HOME="$home" XDG_CACHE_HOME="$home/.cache" LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    timeout 120 "$libdir/ardour-vst3-scanner" --force --verbose "$copied" >"$home/scan3.log" 2>&1
  local status=$?
  cat "$home/scan3.log"
  [[ $status -eq 0 ]] || fail "the VST3 scanner exited with status $status"
  mapfile -t caches < <(find "$home/.cache" -name '*.v3i' -type f 2>/dev/null)
  [[ ${#caches[@]} -eq 1 ]] || fail "expected one .v3i cache file, found ${#caches[@]}"
  echo "--- ${caches[0]}"
  cat "${caches[0]}"
  grep -q "bundle=\"$copied\"" "${caches[0]}" || fail "the cache does not name the bundle"
  grep -q "module=\"$copied/Contents/[a-z0-9_]*-linux/$name.so\"" "${caches[0]}" || fail "the cache does not name the module"
  local infos
  infos=$(grep -c '<VST3Info ' "${caches[0]}")
  [[ $infos -eq 1 ]] || fail "expected one <VST3Info> entry (the controller class is no effect), found $infos"
  local info failures=0
  info=$(grep -o '<VST3Info [^>]*' "${caches[0]}")
  declare -A expect=([uid]=$uid [name]=Orbasil [vendor]=Orbasil [category]="Fx|Distortion" [version]=1.0.0
                     [n_inputs]=2 [n_outputs]=2 [n_aux_inputs]=0 [n_aux_outputs]=0 [n_midi_inputs]=0 [n_midi_outputs]=0)
  for field in "${!expect[@]}"; do
    local actual
    actual=$(sed -n "s/.* $field=\"\\([^\"]*\\)\".*/\\1/p" <<<"$info")
    if [[ "$actual" != "${expect[$field]}" ]]; then
      echo "FAIL: $field is '$actual', expected '${expect[$field]}'"
      failures=$((failures + 1))
    fi
  done
  [[ $failures -eq 0 ]] || exit 1
}

if [[ "$mode" == scan ]]; then
  scan3
  echo "PASS: Ardour's VST3 scanner accepted $(basename "$bundle")"
  exit 0
fi

vst2=$(realpath -e "$3" 2>/dev/null) || fail "no VST 2.4 plug-in at $3"
lua=${ARDOUR_LUA:-}
if [[ -z "$lua" ]]; then
  for candidate in ardour8-lua ardour7-lua; do
    command -v "$candidate" >/dev/null && { lua=$(command -v "$candidate"); break; }
  done
fi
[[ -n "$lua" ]] || skip "ardour-lua is not installed (Debian package ardour)"
cp -p "$vst2" "$home/vst/" || fail "could not copy the VST 2.4 plug-in"
touch -d '10 seconds ago' "$home/vst/$(basename "$vst2")" || fail "could not date the VST 2.4 plug-in's copy"
scan3 >/dev/null
HOME="$home" XDG_CACHE_HOME="$home/.cache" LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 120 "$libdir/ardour-vst-scanner" --force "$home/vst/$(basename "$vst2")" >/dev/null 2>&1 ||
  fail "the VST 2.4 scanner failed"

for attempt in 1 2 3 4; do
  rm -rf "$home/session"
  # A run that ended before a verdict may have found the cache stale: a new one.
  [[ $attempt -eq 1 ]] || { sleep 2; scan3 >/dev/null; }
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" LXVST_PATH="$home/vst" \
    ORBASIL_SESSION_DIR="$home/session" ORBASIL_VST3_UID="$uid" timeout 120 "$lua" "$here/ardour-vst3.lua" \
    >"$home/log" 2>&1
  status=$?
  cat "$home/log"
  if grep -q '^ORBASIL-VST3-OK$' "$home/log"; then
    [[ $status -eq 0 ]] || echo "note: ardour-lua exited with $status after the checks passed"
    echo "PASS: Ardour processed a sine through the VST3 at the VST 2.4 face's level (attempt $attempt)"
    exit 0
  fi
  # A failed check is a verdict; only a run that ended before one is retried.
  grep -q 'assertion failed\|Error:' "$home/log" && fail "a check failed in Ardour (status $status)"
  echo "attempt $attempt ended with status $status before a verdict; retrying"
done
fail "ardour-lua gave no verdict in three attempts"
