#!/usr/bin/env bash
# The built binary carries Debian's hardening, as hardening-check (package devscripts) reads it
# from the ELF file: a position-independent executable, stack protector, fortified libc calls,
# read-only relocations and immediate binding.
# Usage: tests/package/test_hardening.sh [BUILD_DIR]    (default: build)
# Exit status 77 (skipped) when hardening-check is missing.
set -euo pipefail

command -v hardening-check >/dev/null || { echo "test_hardening: skipped, hardening-check is not installed"; exit 77; }
. "$(dirname "$0")/prologue.sh"

# Control-flow protection (-fcf-protection) is not among the flags that dpkg-buildflags gives on
# Debian 12, so it is not required here.
hardening-check --nocfprotection "$build/oskvel-project" || { echo "FAIL: the binary lacks some hardening" >&2; exit 1; }
echo "test_hardening: $build/oskvel-project is hardened"
