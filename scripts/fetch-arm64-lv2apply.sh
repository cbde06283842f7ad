#!/usr/bin/env bash
# Unpacks Debian's arm64 lv2apply (lilv-utils:arm64) and those of its
# libraries that are not installed as arm64 packages into DEST, without
# installing anything (an arm64 lilv-utils would replace the amd64 one).
# Run it under qemu: qemu-aarch64 -L / -E LD_LIBRARY_PATH=DEST/lib DEST/usr/bin/lv2apply
#
#   scripts/fetch-arm64-lv2apply.sh DEST
#
# Idempotent: a DEST that holds lv2apply is left as it is. Exit status 0
# when DEST/usr/bin/lv2apply exists afterwards, 1 when it could not be
# fetched (no network, no arm64 architecture in dpkg).
set -uo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 DEST" >&2; exit 2; }
dest=$1
[[ -x "$dest/usr/bin/lv2apply" ]] && exit 0
command -v apt-get >/dev/null && command -v dpkg >/dev/null || { echo "no apt-get/dpkg" >&2; exit 1; }
dpkg --print-foreign-architectures | grep -qx arm64 || { echo "dpkg has no arm64 architecture" >&2; exit 1; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
installed() { dpkg-query -W -f='${Status}' "$1:arm64" 2>/dev/null | grep -q "install ok installed"; }

packages=(lilv-utils)
for dep in liblilv-0-0 libserd-0-0 libsord-0-0 libsratom-0-0 libsndfile1 libflac12 libogg0 libvorbis0a \
           libvorbisenc2 libopus0 libmpg123-0 libmp3lame0 libzix-0-0; do
  apt-cache show "$dep:arm64" >/dev/null 2>&1 || continue
  installed "$dep" || packages+=("$dep")
done

(cd "$work" && timeout 300 apt-get download -qq "${packages[@]/%/:arm64}") || { echo "apt-get download failed" >&2; exit 1; }
mkdir -p "$dest.tmp" || exit 1
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dest.tmp" || exit 1; done
# Shared objects from the unpacked packages in one folder for LD_LIBRARY_PATH.
mkdir -p "$dest.tmp/lib"
if [[ -d "$dest.tmp/usr/lib/aarch64-linux-gnu" ]]; then
  cp -a "$dest.tmp/usr/lib/aarch64-linux-gnu/." "$dest.tmp/lib/"
fi
rm -rf "$dest" && mv "$dest.tmp" "$dest"
[[ -x "$dest/usr/bin/lv2apply" ]]
