#!/usr/bin/env bash
# jalv.gtk3, a host no one here wrote, shows the bundle's editor: on a
# private X server and a dummy JACK server it embeds a 720x400 window of the
# editor, which draws more than a few colours. jalv cannot confirm an edit:
# this is a smoke test.
#
#   tests/external/jalv-ui.sh LV2_PATH [SCREENSHOT.png]
#
# With a second argument the editor's window is saved there (import).
# Exit status: 0 pass, 1 fail, 77 skipped (jalv.gtk3, Xvfb, jackd,
# xwininfo or import missing, or a sanitizer build).
set -uo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $# -ge 1 && -d "$1" ]] || fail "usage: $0 LV2_PATH [SCREENSHOT.png]"
lv2path=$(realpath "$1")
shot=${2:-}
for tool in jalv.gtk3 Xvfb jackd jack_wait xwininfo import identify; do
  command -v "$tool" >/dev/null || skip "$tool not installed (scripts/install-deps.sh)"
done
runtime=$(ldd "$lv2path/orbasil.lv2/orbasil_ui.so" 2>/dev/null | awk '/lib(asan|tsan|ubsan)\.so/ { print $1; exit }')
[[ -z "$runtime" ]] || skip "the editor is built with a sanitizer ($runtime)"

dir=$(mktemp -d) || fail "no temporary directory"
xvfb_pid= jack_pid= jalv_pid=
cleanup() {
  [[ -n $jalv_pid ]] && kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null
  [[ -n $jack_pid ]] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# A display of its own: Xvfb writes the number it took.
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.1; done
[[ -s "$dir/display" ]] || fail "Xvfb did not start: $(tail -3 "$dir/xvfb.log")"
export DISPLAY=:$(head -1 "$dir/display")
# The number comes before the server takes clients on a loaded machine: wait
# until it answers.
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
xwininfo -root >/dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer: $(tail -3 "$dir/xvfb.log")"

export JACK_DEFAULT_SERVER=orbasil-jalv-$$
if command -v pgrep >/dev/null && ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
  find /dev/shm -maxdepth 1 -user "$(id -u)" \( -name jack-shm-registry -o -name 'jack_sem.*' \
    -o -name "jack-$(id -u)-*" -o -name "jack_db-$(id -u)" \) -delete 2>/dev/null
fi
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 >"$dir/jackd.log" 2>&1 &
jack_pid=$!
timeout 20 jack_wait -w >/dev/null 2>&1 || fail "the dummy JACK server did not start: $(tail -3 "$dir/jackd.log")"

# On a loaded machine jalv.gtk3 has been seen to fail its first connection
# to a server that answers; a start that ends before a window is tried again.
window=
for attempt in 1 2 3; do
  LV2_PATH=$lv2path jalv.gtk3 urn:orbasil:exciter >"$dir/jalv.log" 2>&1 &
  jalv_pid=$!
  for _ in $(seq 200); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/ 720x400\+/ { print $1; exit }')
    [[ -n $window ]] && break 2
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$jalv_pid" 2>/dev/null && break
  wait "$jalv_pid" 2>/dev/null
  jalv_pid=
  cat "$dir/jalv.log"
  echo "jalv.gtk3 ended before a window (attempt $attempt)"
  [[ $attempt -lt 3 ]] || { cat "$dir/xvfb.log"; fail "jalv.gtk3 ended"; }
  sleep 1
done
[[ -n $window ]] || { cat "$dir/jalv.log"; fail "no 720x400 editor window under jalv.gtk3"; }
grep -i "UI: *None" "$dir/jalv.log" >/dev/null && fail "jalv.gtk3 chose no UI"
# Drawn within a second; calm afterwards.
sleep 1.5
import -window "$window" "$dir/editor.png" 2>"$dir/import.log" || fail "import failed: $(cat "$dir/import.log")"
colours=$(identify -format '%k' "$dir/editor.png")
echo "editor window $window, $colours colours"
[[ $colours -gt 16 ]] || fail "the editor's window shows $colours colours: not drawn"
[[ -z $shot ]] || cp "$dir/editor.png" "$shot" || fail "cannot write $shot"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv.gtk3 ended with the editor open"
echo "PASS: jalv.gtk3 shows the editor"
