#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/install-deps.sh          build, tests, render tool, benchmarks
#   scripts/install-deps.sh --arm64  also the aarch64 cross toolchain, qemu and
#                                    the arm64 libraries (multiarch)
#   scripts/install-deps.sh --ci     all of the above, the fuzzer toolchain and
#                                    the third-party hosts and plug-ins CI checks against
#                                    (Ardour for VST, VST3 and LV2, Qtractor on a
#                                    dummy JACK server for CLAP, jalv for the LV2 editor)
set -euo pipefail

mode=${1:-}
packages=(cmake make g++ pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev libfftw3-dev binutils)
# The LV2 bundle, its tests (lilv host, lv2_validate, lv2apply) and `make deb`.
packages+=(lv2-dev liblilv-dev lilv-utils sordi dpkg-dev lintian)
# The editor (Xlib with MIT-SHM, cairo, DejaVu Sans through fontconfig) and
# its X tests (a private Xvfb, pointer drags by XTest).
packages+=(libx11-dev libxext-dev libcairo2-dev libfontconfig-dev libxtst-dev fonts-dejavu-core xvfb)
# The aarch64 lanes map the SSE intrinsics to NEON through SIMDe (headers only).
[[ $(uname -m) == aarch64 ]] && packages+=(libsimde-dev)
arm64=()
if [[ "$mode" == "--arm64" || "$mode" == "--ci" ]]; then
  packages+=(libsimde-dev g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user)
  # Runtime libraries for qemu (-L /) and the libraries the arm64 build links.
  arm64=(libc6 libstdc++6 libgtest-dev libsndfile1-dev libfftw3-dev lv2-dev liblilv-dev
          libx11-dev libxext-dev libcairo2-dev libfontconfig-dev libxtst-dev)
fi
if [[ "$mode" == "--ci" ]]; then
  packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev ardour dpf-plugins-vst calf-plugins qtractor jackd2)
  # jalv.gtk3 shows the LV2 editor on a dummy JACK server; the test finds
  # its window (xwininfo) and takes a picture of it (imagemagick).
  packages+=(jalv x11-utils imagemagick)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
for p in "${arm64[@]}"; do
  installed "$p:arm64" || missing+=("$p:arm64")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# The arm64 libraries install beside the host's (multiarch).
if [[ ${#arm64[@]} -gt 0 ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
