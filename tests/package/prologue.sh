# Sourced by the package checks after their tool checks, with the check's arguments:
#   scratch_name=NAME; . "$(dirname "$0")/prologue.sh"
# Sets $src (the source tree) and $build (the first argument, or build/), which must hold the
# built binary; makes $scratch, a directory removed on exit, when scratch_name is set; defines
# fail, which reports a failure and counts it in $failures.
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
[ -x "$build/oskvel-project" ] || { echo "FAIL: $build/oskvel-project is not built" >&2; exit 1; }
if [ -n "${scratch_name:-}" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/oskvel-$scratch_name.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
