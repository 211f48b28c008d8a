#!/usr/bin/env bash
# Runs a test executable as the user nobody, so that the cases which skip as root (checks of
# permissions, which root bypasses) run where the suite itself runs as root, as in CI.
# Usage: tests/run_unprivileged.sh TEST_EXECUTABLE [ARGUMENTS...]
# Exits 77 (skipped) when not root, or when nobody cannot be switched to. When nobody cannot
# reach the executable (the clone lies in a directory closed to others, as root's home or a
# mktemp -d), the executable and the test data it reads from the source tree are copied to a
# scratch directory that nobody may enter, and run from there.
set -euo pipefail

binary=$(realpath "$1")
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)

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

# A temporary directory of its own: the tests make theirs beneath it.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chown "$uid:$gid" "$tmp"
if ! "${as_nobody[@]}" test -x "$tmp"; then
  echo "skipped: nobody cannot enter $tmp (a directory above it is closed to others; set TMPDIR)"
  exit 77
fi

if ! "${as_nobody[@]}" test -x "$binary"; then
  mkdir -p "$tmp/bin" "$tmp/source/tests"
  cp "$binary" "$tmp/bin/"
  binary=$tmp/bin/$(basename "$binary")
  cp -r "$source_dir/tests/core" "$tmp/source/tests/"
  cp -r "$source_dir/examples" "$tmp/source/"
  chmod -R go+rX "$tmp/bin" "$tmp/source"
  export OSKVEL_TEST_SOURCE_DIR=$tmp/source
fi
cd "$tmp"
TMPDIR=$tmp HOME=$tmp "${as_nobody[@]}" "$binary" "$@"
