#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as a user's
# system would see it: the five installed parts are listed, the editors'
# libraries among the computed dependencies; unpacked into a temporary root,
# lilv finds the bundle, its presets and its editor there, the VST loads and
# the CLAP, VST3 and LV2 editor binaries export their entries; lintian
# reports no errors.
#
#   tests/external/package.sh BUILD_DIR VST_PROBE [VST3_ARCH]
#
# Exit status: 0 pass, 1 fail, 77 skipped (dpkg-deb, cpack or lv2ls missing).
set -uo pipefail
# grep reads to the end (no -q after a pipe): an early exit would end the
# writer with SIGPIPE, and pipefail would count that as a failure.

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ ( $# -eq 2 || $# -eq 3 ) && -f "$1/CPackConfig.cmake" ]] || fail "usage: $0 BUILD_DIR VST_PROBE [VST3_ARCH]"
build=$1
probe=$2
vst3arch=${3:-x86_64-linux}
# A cross build's vst-probe runs under its emulator (e.g. "qemu-aarch64 -L /").
emulator=${ORBASIL_EMULATOR:-}
# The target's nm: a cross build's modules are not the host's.
nm=${ORBASIL_NM:-nm}
command -v dpkg-deb >/dev/null || skip "dpkg-deb not installed"
command -v lv2ls >/dev/null || skip "lv2ls not installed (Debian package lilv-utils)"
cpack=$(dirname "$(command -v cmake)")/cpack
[[ -x "$cpack" ]] || skip "cpack not found beside cmake"

dir=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$dir"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$dir/out" >"$dir/cpack.log" 2>&1 ||
  { cat "$dir/cpack.log"; fail "cpack could not build the package"; }
debs=("$dir"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one .deb in $dir/out"
deb=${debs[0]}
echo "package: $(basename "$deb")"

listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c failed"
for path in ./usr/lib/vst/Orbasil.so ./usr/bin/orbasil-render ./usr/lib/lv2/orbasil.lv2/manifest.ttl \
            ./usr/lib/lv2/orbasil.lv2/orbasil.ttl ./usr/lib/lv2/orbasil.lv2/presets.ttl \
            ./usr/lib/lv2/orbasil.lv2/orbasil.so ./usr/lib/lv2/orbasil.lv2/orbasil_ui.so \
            ./usr/lib/lv2/orbasil.lv2/ui.ttl ./usr/lib/clap/Orbasil.clap \
            "./usr/lib/vst3/Orbasil.vst3/Contents/$vst3arch/Orbasil.so"; do
  grep -q " $path\$" <<<"$listing" || { echo "$listing"; fail "the package does not install $path"; }
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep 'libc6' <<<"$depends" >/dev/null || fail "no computed shared-library dependencies"
# The editors' libraries, computed from the binaries like the rest.
for lib in libcairo2 libx11-6; do
  grep "$lib" <<<"$depends" >/dev/null || fail "the package does not depend on $lib, which the editors link"
done

root="$dir/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
found=$(LV2_PATH="$root/usr/lib/lv2" lv2ls)
[[ "$found" == "urn:orbasil:exciter" ]] || fail "lv2ls under the unpacked root found '$found'"
$emulator "$probe" "$root/usr/lib/vst/Orbasil.so" | grep "unique ID     'Orba'" >/dev/null || fail "vst-probe could not read the unpacked VST"
if command -v lv2info >/dev/null; then
  info=$(LV2_PATH="$root/usr/lib/lv2" lv2info urn:orbasil:exciter)
  grep '^[[:space:]]*Bright$' <<<"$info" >/dev/null || fail "lv2info under the unpacked root lists no preset \"Bright\""
  grep 'urn:orbasil:exciter#ui' <<<"$info" >/dev/null || fail "lv2info under the unpacked root lists no editor"
fi
"$nm" -D --defined-only "$root/usr/lib/lv2/orbasil.lv2/orbasil_ui.so" | grep ' T lv2ui_descriptor$' >/dev/null ||
  fail "the unpacked LV2 editor exports no lv2ui_descriptor"
"$nm" -D --defined-only "$root/usr/lib/clap/Orbasil.clap" | grep ' clap_entry$' >/dev/null ||
  fail "the unpacked Orbasil.clap exports no clap_entry"
"$nm" -D --defined-only "$root/usr/lib/vst3/Orbasil.vst3/Contents/$vst3arch/Orbasil.so" | grep ' T GetPluginFactory$' >/dev/null ||
  fail "the unpacked VST3 module has no GetPluginFactory"

if command -v lintian >/dev/null; then
  report=$(lintian "$deb" 2>&1)
  echo "$report"
  ! grep -q '^E: ' <<<"$report" || fail "lintian reports errors"
else
  echo "lintian not installed: not checked"
fi
echo "PASS: the package installs the VST, the VST3 and LV2 bundles (with the LV2 editor), the CLAP plug-in and orbasil-render"
