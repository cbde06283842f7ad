#!/usr/bin/env bash
# Orbasil.clap in Qtractor 0.9.31, headless:
#  1. Qtractor's scanner lists it: one plug-in, 2:2 audio, no MIDI, 10 parameters.
#  2. A session with the plug-in on the Master bus (input passed through) and
#     a stored state (the "Harmonics Only" preset) loads on a dummy JACK
#     server; a JACK client of the test's own plays a 1 kHz sine at -6 dBFS
#     into the bus and records its output, whose level must be the one the
#     effect predicts for that state (within 0.2 dB; the median of ten
#     0.2 s windows), far from the input's.
#  3. Qtractor saves the session (SIGUSR1): its parameter list holds the nine
#     parameters with the stored values, as the plug-in reported them.
#  4. The same session with the host bypass stored on: the output is the
#     input's level (the dry signal).
#
#   qtractor-session.sh ORBASIL.clap QTRACTOR_PROBE SEQ_STUB.so SESSION.qtr.in
#
# Exit status: 0 pass, 1 fail, 77 skipped (qtractor or jackd missing, or a
# sanitizer build, which an uninstrumented host cannot load).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; [[ -f ${dir:-}/qtractor.log ]] && tail -20 "$dir/qtractor.log"; exit 1; }

[[ $# -eq 4 ]] || fail "usage: $0 ORBASIL.clap QTRACTOR_PROBE SEQ_STUB.so SESSION.qtr.in"
clap=$(realpath "$1") probe=$(realpath "$2") stub=$(realpath "$3") template=$4
scanner=/usr/lib/$(gcc -dumpmachine 2>/dev/null || echo x86_64-linux-gnu)/qtractor/qtractor_plugin_scan
[[ -x $scanner ]] || scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
command -v qtractor >/dev/null || skip "qtractor not installed (scripts/install-deps.sh --ci)"
[[ -x $scanner ]] || skip "qtractor's plug-in scanner not found"
command -v jackd >/dev/null || skip "jackd not installed (Debian package jackd2)"
runtime=$(ldd "$clap" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "the plug-in is built with a sanitizer ($runtime)"

dir=$(mktemp -d) || fail "no temporary directory"
jack_pid= qtractor_pid= watchers=()
# A watcher per server or host started, so that none outlives a test that
# CTest ends at its time-out; the normal end stops them first.
watch_over() {
  (sleep 110 & nap=$!; trap 'kill $nap; exit' TERM; wait $nap; kill -9 "$1") >/dev/null 2>&1 &
  watchers+=($!)
}
cleanup() {
  [[ -n $qtractor_pid ]] && kill -9 "$qtractor_pid" 2>/dev/null
  [[ -n $jack_pid ]] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  for w in "${watchers[@]}"; do kill "$w" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

# 1. The scanner reads "CLAP:path" lines and stops at an empty one.
scan=$(printf 'CLAP:%s\n\n' "$clap" | timeout 30 "$scanner" 2>/dev/null)
echo "scanner: $scan"
[[ $(grep -c '^CLAP|' <<<"$scan") -eq 1 ]] || fail "the scanner does not list exactly one plug-in"
grep -q '^CLAP|Orbasil|2:2|0:0|10:0|' <<<"$scan" || fail "expected CLAP|Orbasil|2:2|0:0|10:0|... from the scanner"

# 2. The session, the state as Qtractor keeps it, and the predicted level.
preset=harmonics-only
export JACK_DEFAULT_SERVER=orbasil-test-$$
# A JACK server that dies without its exit (killed by a time-out) keeps its
# slot in the machine's shared-memory registry, which holds eight; a new
# server name never reclaims it. With no JACK server running at all, every
# entry there is stale.
if command -v pgrep >/dev/null && ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
  find /dev/shm -maxdepth 1 -user "$(id -u)" \( -name jack-shm-registry -o -name 'jack_sem.*' \
    -o -name "jack-$(id -u)-*" -o -name "jack_db-$(id -u)" \) -delete 2>/dev/null
fi
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$dir/jackd.log" 2>&1 &
jack_pid=$!
watch_over "$jack_pid"
"$probe" wait 2>/dev/null || fail "the dummy JACK server did not start: $(tail -3 "$dir/jackd.log")"

# Starts Qtractor on a session of the preset (and "bypassed"), plays the
# sine through it; sets input, left, right and predicted (dBFS).
play_session() {
  local session=$dir/$1.qtr state
  state=$("$probe" state "$clap" "$preset" ${2:-}) || fail "could not make the plug-in's state"
  predicted=$("$probe" predict "$clap" "$preset" ${2:-}) || fail "could not predict the output level"
  sed -e "s|@SESSION_DIR@|$dir|" -e "s|@CLAP_FILE@|$clap|" -e "s|@STATE@|$state|" "$template" > "$session"
  HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir QT_QPA_PLATFORM=offscreen LD_PRELOAD=$stub \
    qtractor "$session" > "$dir/qtractor.log" 2>&1 &
  qtractor_pid=$!
  watch_over "$qtractor_pid"
  # A loaded machine makes the dummy server drop cycles, which shows as a
  # wrong level: play again, up to three times, before calling it a fault.
  local levels attempt
  for attempt in 1 2 3; do
    levels=$(QTRACTOR_PROBE_DUMP=${QTRACTOR_PROBE_DUMP:-} timeout 60 "$probe" play) ||
      fail "the JACK client could not play through Qtractor"
    read -r input left right <<<"$levels"
    echo "$1: input $input dBFS; Qtractor's Master out: $left dBFS left, $right dBFS right; the effect predicts $predicted dBFS"
    awk -v l="$left" -v r="$right" -v p="$predicted" 'BEGIN {
      d1 = l - p; d2 = r - p; if (d1 < 0) d1 = -d1; if (d2 < 0) d2 = -d2; exit !(d1 <= 0.2 && d2 <= 0.2) }' && return
  done
  fail "the level out of Qtractor is not the one the effect predicts"
}

play_session orbasil
awk -v p="$predicted" -v i="$input" 'BEGIN { exit !(i - p > 6) }' || fail "the stored setting should be far from the input's level"

# 3. Qtractor saves the session it has loaded on SIGUSR1 (asked again if a
# signal goes unanswered). Written in place: done once the parameters and the
# closing tag are there.
saved() { grep -q '<params>' "$dir/orbasil.qtr" && grep -q '</session>' "$dir/orbasil.qtr"; }
for _ in 1 2 3; do
  kill -USR1 "$qtractor_pid"
  for _ in $(seq 30); do saved && break; sleep 0.1; done
  saved && break
  echo "no save after SIGUSR1: $(stat -c '%s bytes, %y' "$dir/orbasil.qtr")"
done
# One "index name value" line per parameter, in CLAP's values (Order by step,
# the tune by its position on the taper); Qt writes the attributes in either
# order.
params=$(grep -o '<param [^>]*>[^<]*</param>' "$dir/orbasil.qtr" |
  sed -E 's/.*index="([0-9]+)".*/\1 &/; s/^([0-9]+) .*name="([^"]*)".*>([^<]*)<\/param>$/\1 \2=\3/' | sort -n)
echo "Qtractor's saved parameters:"; echo "$params"
[[ $(wc -l <<<"$params") -eq 10 ]] || fail "expected ten parameters in the saved session"
for want in "0 Filter-Type=1" "1 Order=1" "2 Filter-Mode=1" "3 Mid-Hi-Tune=0.719454" "4 Even Harmonics=40" \
            "5 Odd Harmonics=50" "6 Process=100" "7 Audition=1" "8 Bypass=0" "9 Output=0"; do
  grep -qxF "$want" <<<"$params" || fail "the saved session lacks $want"
done

# 4. Bypassed: dry, so the input's level.
kill "$qtractor_pid" 2>/dev/null
wait "$qtractor_pid" 2>/dev/null
qtractor_pid=
play_session bypassed bypassed
awk -v p="$predicted" -v i="$input" 'BEGIN { d = i - p; if (d < 0) d = -d; exit !(d <= 0.01) }' ||
  fail "bypassed, the effect should predict the input's level"
echo "PASS: Qtractor lists Orbasil.clap, processes at the stored setting, reads its parameters back and bypasses"
