#!/usr/bin/env bash
# scripts/demo (make demo) with a built binary: it runs the session on its copy of the example
# project, ends with the verification that finds the edited stem, says where the copy is and
# leaves it there; it refuses a destination that exists rather than overwrite it.
# Usage: tests/package/test_demo.sh [BUILD_DIR]    (default: build)
set -euo pipefail

scratch_name=demo-test
. "$(dirname "$0")/prologue.sh"

dest=$scratch/place/demo
"$src/scripts/demo" "$build/oskvel-project" "$dest" >"$scratch/out" 2>&1 || {
  cat "$scratch/out" >&2
  fail "scripts/demo failed"
}
[ "$(head -n 1 "$scratch/out")" = "Example project copied to $dest" ] || fail "first line: $(head -n 1 "$scratch/out")"
grep -qxF "error: verification failed: 1 modified, 0 missing" "$scratch/out" ||
  fail "the last verification did not find the edited stem"
tail -n 1 "$scratch/out" | grep -qF "$dest" || fail "the last line does not say where the copy is"
[ -f "$dest/oskvel.project.json" ] || fail "the copy is gone or was never made a project"
[ -f "$dest/runs/take1/job.json" ] || fail "the copy lacks the example's files"

# A second run into the same place refuses and leaves the copy as it is.
cp "$dest/oskvel.project.json" "$scratch/manifest"
if "$src/scripts/demo" "$build/oskvel-project" "$dest" >"$scratch/again" 2>&1; then
  fail "a second run into an existing destination succeeded"
fi
grep -qF "exists already" "$scratch/again" || fail "the refusal does not say why: $(cat "$scratch/again")"
cmp -s "$scratch/manifest" "$dest/oskvel.project.json" || fail "the refused run changed the copy"

if [ "$failures" -ne 0 ]; then
  echo "test_demo: $failures failure(s)" >&2
  cat "$scratch/out" >&2
  exit 1
fi
echo "test_demo: the demo ran, said where its copy is and left it there"
