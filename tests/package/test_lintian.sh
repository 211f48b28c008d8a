#!/usr/bin/env bash
# lintian on the Debian package of a built tree: no error and no warning. Informational tags
# are printed but do not fail the test.
# Usage: tests/package/test_lintian.sh [BUILD_DIR]    (default: build)
# Exit status 77 (skipped) when lintian, cpack or dpkg is missing.
set -euo pipefail

for tool in lintian cpack dpkg; do
  command -v "$tool" >/dev/null || { echo "test_lintian: skipped, $tool is not installed"; exit 77; }
done
scratch_name=lintian
. "$(dirname "$0")/prologue.sh"
. "$src/tests/package/build_deb.sh"

status=0
lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
cat "$scratch/lintian.log"
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian exit status $status on $(basename "$deb")" >&2
  exit 1
fi
echo "test_lintian: $(basename "$deb") has no lintian error or warning"
