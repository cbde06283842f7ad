#!/usr/bin/env bash
# Validates an LV2 bundle's description against the installed LV2 vocabularies
# with lv2_validate: no errors and no warnings.
#
#   tests/external/lv2-validate.sh BUNDLE.lv2
#
# Exit status: 0 pass, 1 fail, 77 skipped (lv2_validate or sord_validate missing).
set -uo pipefail

[[ $# -eq 1 && -f "$1/manifest.ttl" ]] || { echo "FAIL: usage: $0 BUNDLE.lv2 (with manifest.ttl)"; exit 1; }
command -v lv2_validate >/dev/null || { echo "SKIPPED: lv2_validate not installed (Debian package lv2-dev)"; exit 77; }
command -v sord_validate >/dev/null || { echo "SKIPPED: sord_validate not installed (Debian package sordi)"; exit 77; }

output=$(lv2_validate "$1"/*.ttl 2>&1)
status=$?
echo "$output"
[[ $status -eq 0 ]] || { echo "FAIL: lv2_validate exited with $status"; exit 1; }
grep -q 'Found 0 errors' <<<"$output" || { echo "FAIL: lv2_validate did not report 0 errors"; exit 1; }
if grep -iE '(error|warning):' <<<"$output"; then
  echo "FAIL: lv2_validate reported the lines above"
  exit 1
fi
echo "PASS: $1 validates"
