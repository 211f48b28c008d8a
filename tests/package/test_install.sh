#!/usr/bin/env bash
# `make install` and `make uninstall` of a built tree: once staged under DESTDIR with a PREFIX,
# once with a PREFIX alone. Checks the set of installed files, that they are the repository's
# files and a working, stripped binary, that nothing lands outside DESTDIR, and that
# uninstalling removes exactly what was installed (a stray install() rule that the Makefile does
# not know is left behind and fails here).
# Usage: tests/package/test_install.sh [BUILD_DIR]    (default: build)
set -euo pipefail

scratch_name=install
. "$(dirname "$0")/prologue.sh"

expected_files() {
  printf '%s\n' bin/oskvel-project \
    share/bash-completion/completions/oskvel-project \
    share/doc/oskvel-project/LICENSE \
    share/doc/oskvel-project/README.md \
    share/fish/vendor_completions.d/oskvel-project.fish \
    share/man/man1/oskvel-project.1 \
    share/zsh/vendor-completions/_oskvel-project
}

# Files and links below $1, relative to it, sorted.
files_below() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

# The install and uninstall recipes only: the tree is built already, and a test must not
# rebuild the directory that it is testing.
run_make() {
  make -s -C "$src" -o program -o setup-program "$@" BUILD="$build" >"$scratch/make.log" 2>&1 ||
    { cat "$scratch/make.log" >&2; return 1; }
}

# $1: the root that the files land in ($DESTDIR$PREFIX); the rest: the variables for make.
check_round_trip() {
  local root=$1
  shift
  run_make install "$@" || { fail "make install $*"; return; }
  diff -u <(expected_files) <(files_below "$root") >&2 || fail "installed files differ ($*)"
  local version
  version=$("$root/bin/oskvel-project" --version) || fail "installed binary does not run ($*)"
  [ "$version" = "$("$build/oskvel-project" --version)" ] || fail "installed binary says '$version'"
  if readelf --section-headers "$root/bin/oskvel-project" | grep -E '\.(debug_info|symtab|comment) ' >&2; then
    fail "installed binary is not stripped ($*)"
  fi
  cmp -s "$src/doc/oskvel-project.1" "$root/share/man/man1/oskvel-project.1" || fail "manual page differs"
  cmp -s "$src/completions/_oskvel-project" "$root/share/zsh/vendor-completions/_oskvel-project" ||
    fail "zsh completion differs"
  cmp -s "$src/completions/oskvel-project.fish" "$root/share/fish/vendor_completions.d/oskvel-project.fish" ||
    fail "fish completion differs"
  cmp -s "$src/completions/oskvel-project.bash" "$root/share/bash-completion/completions/oskvel-project" ||
    fail "completion differs"
  cmp -s "$src/README.md" "$root/share/doc/oskvel-project/README.md" || fail "README differs"
  cmp -s "$src/LICENSE" "$root/share/doc/oskvel-project/LICENSE" || fail "LICENSE differs"

  # Someone else's files in the same directories stay.
  touch "$root/bin/other-tool" "$root/share/man/man1/other-tool.1"
  run_make uninstall "$@" || { fail "make uninstall $*"; return; }
  diff -u <(printf '%s\n' bin/other-tool share/man/man1/other-tool.1) <(files_below "$root") >&2 ||
    fail "uninstall did not remove exactly the installed files ($*)"
  [ ! -e "$root/share/doc/oskvel-project" ] || fail "uninstall left share/doc/oskvel-project ($*)"
}

# Staged: PREFIX names where the files would live, DESTDIR where they are put now. The prefix is
# a path that does not exist on this machine, so a file written there instead is noticed.
prefix=/opt/oskvel-install-test-$$
check_round_trip "$scratch/stage$prefix" DESTDIR="$scratch/stage" PREFIX="$prefix"
[ ! -e "$prefix" ] || fail "install wrote to $prefix outside DESTDIR"

# Unstaged, under a prefix of its own.
check_round_trip "$scratch/prefix" PREFIX="$scratch/prefix"

if [ "$failures" -ne 0 ]; then
  echo "test_install: $failures failure(s)" >&2
  exit 1
fi
echo "test_install: install and uninstall agree"
