#!/usr/bin/env bash
# Loads a VST 2 plug-in into Ardour's VST 2 scanner, a real third-party host,
# and checks what the scanner recorded about it.
#
#   tests/external/ardour-scan.sh PLUGIN.so [field=value ...]
#
# The fields are attributes of the <VST2Info> element the scanner writes to
# its cache; the defaults are Orbasil's: unique ID "Orba", 2 inputs,
# 2 outputs, replacing processing, no editor, no MIDI. Each field=value
# argument replaces or adds an expectation.
#
# Exit status: 0 pass, 1 fail, 77 skipped (no scanner on this machine).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $# -ge 1 ]] || fail "usage: $0 PLUGIN.so [field=value ...]"
plugin=$(realpath -e "$1" 2>/dev/null) || fail "no plug-in at $1"
shift

scanner=${ARDOUR_VST_SCANNER:-}
if [[ -z "$scanner" ]]; then
  for candidate in /usr/lib/ardour{8,7,6}/ardour-vst-scanner; do
    [[ -x "$candidate" ]] && { scanner=$candidate; break; }
  done
fi
[[ -n "$scanner" && -x "$scanner" ]] || skip "Ardour's ardour-vst-scanner is not installed (Debian package ardour)"

declare -A expect=(
  [id]=$(( (0x4F << 24) | (0x72 << 16) | (0x62 << 8) | 0x61 ))   # 'Orba'
  [n_inputs]=2 [n_outputs]=2 [can_process_replace]=1 [has_editor]=0
  [is_instrument]=0 [n_midi_inputs]=0 [n_midi_outputs]=0
)
for arg in "$@"; do
  [[ "$arg" == *=* ]] || fail "expectation '$arg' is not field=value"
  expect[${arg%%=*}]=${arg#*=}
done

# A plug-in built with a sanitizer needs its runtime preloaded into the
# uninstrumented scanner, and with it preloaded the scanner deadlocks in its
# own exit handlers (libp11-kit). The plain build carries this check.
runtime=$(ldd "$plugin" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "$(basename "$plugin") is built with a sanitizer ($runtime); the scanner cannot host it"

home=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$home"' EXIT

log="$home/scan.log"
HOME="$home" XDG_CACHE_HOME="$home/.cache" LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 120 "$scanner" --force --verbose "$plugin" >"$log" 2>&1
status=$?
cat "$log"
# The scanner answers 0 even when it cannot load the plug-in; the cache
# file it writes is the verdict.
[[ $status -eq 0 ]] || fail "scanner exited with status $status"

mapfile -t caches < <(find "$home/.cache" -name '*.v2i' -type f 2>/dev/null)
[[ ${#caches[@]} -eq 1 ]] || fail "expected one .v2i cache file, found ${#caches[@]}"
echo "--- ${caches[0]}"
cat "${caches[0]}"

infos=$(grep -c '<VST2Info ' "${caches[0]}")
[[ $infos -eq 1 ]] || fail "expected one <VST2Info> entry, found $infos"
grep -q "binary=\"$plugin\"" "${caches[0]}" || fail "cache does not name $plugin"

info=$(grep -o '<VST2Info [^>]*' "${caches[0]}")
failures=0
for field in "${!expect[@]}"; do
  actual=$(sed -n "s/.* $field=\"\\([^\"]*\\)\".*/\\1/p" <<<"$info")
  if [[ "$actual" != "${expect[$field]}" ]]; then
    echo "FAIL: $field is '$actual', expected '${expect[$field]}'"
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]] || exit 1
echo "PASS: Ardour's scanner loaded $(basename "$plugin") as expected"
