#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/install-deps.sh        build, tests, render tool, benchmarks
#   scripts/install-deps.sh --ci   also the fuzzer toolchain and the
#                                  third-party hosts and plug-ins CI checks against
#                                  (Ardour for VST and LV2, Qtractor on a dummy
#                                  JACK server for CLAP)
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev libfftw3-dev binutils)
# The LV2 bundle, its tests (lilv host, lv2_validate, lv2apply) and `make deb`.
packages+=(lv2-dev liblilv-dev lilv-utils sordi dpkg-dev lintian)
if [[ "${1:-}" == "--ci" ]]; then
  packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev ardour dpf-plugins-vst calf-plugins qtractor jackd2)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
