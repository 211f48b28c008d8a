#!/usr/bin/env bash
# Runs a test executable as the user nobody, so that the cases which skip as root (checks of
# permissions, which root bypasses) run where the suite itself runs as root, as in CI.
# Usage: tests/run_unprivileged.sh TEST_EXECUTABLE [ARGUMENTS...]
# Exits 77 (skipped) when not root, or when nobody cannot be switched to or cannot reach the
# executable.
set -euo pipefail

binary=$(realpath "$1")
shift

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the tests already ran as this unprivileged user"
  exit 77
fi
if ! command -v setpriv >/dev/null; then
  echo "skipped: setpriv (util-linux) is not installed"
  exit 77
fi
if ! uid=$(id -u nobody 2>/dev/null) || ! gid=$(id -g nobody 2>/dev/null); then
  echo "skipped: there is no user nobody"
  exit 77
fi

as_nobody=(setpriv --reuid="$uid" --regid="$gid" --clear-groups)
if ! "${as_nobody[@]}" test -x "$binary"; then
  echo "skipped: nobody cannot run $binary (a directory above it is closed to others)"
  exit 77
fi

# A temporary directory of its own: the tests make theirs beneath it.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chown "$uid:$gid" "$tmp"
cd "$tmp"
TMPDIR=$tmp HOME=$tmp "${as_nobody[@]}" "$binary" "$@"
