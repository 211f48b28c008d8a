#!/usr/bin/env bash
# The Debian package of a built tree: builds it with CPack into a scratch directory (the build
# directory is left as it is), checks its name, control fields, file list, ownership and
# modes and its documents (copyright, changelog, README), unpacks it with dpkg -x into a scratch
# root and runs the packaged binary.
# Usage: tests/package/test_deb.sh [BUILD_DIR]    (default: build)
# Exit status 77 (skipped) when cpack or the dpkg tools are missing.
set -euo pipefail

for tool in cpack dpkg dpkg-deb dpkg-parsechangelog; do
  command -v "$tool" >/dev/null || { echo "test_deb: skipped, $tool is not installed"; exit 77; }
done
scratch_name=deb
. "$(dirname "$0")/prologue.sh"

# The program says what it is; the package must say the same.
. "$src/tests/package/build_deb.sh"
arch=$(dpkg --print-architecture)

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = oskvel-project ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the program says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) == *" <"*"@"*">" ]] || fail "Maintainer: $(field Maintainer)"
[[ ", $(field Depends)" == *", libssl3"[\ ,]* || ", $(field Depends)" == *", libssl3" ]] ||
  fail "Depends lacks libssl3: $(field Depends)"
[ -n "$(field Description)" ] || fail "no Description"

# Files only (directories end in /), with owner and mode.
dpkg-deb --contents "$deb" | awk '$6 !~ /\/$/ { print $6, $2, $1 }' | LC_ALL=C sort >"$scratch/contents"
diff -u - "$scratch/contents" >&2 <<'EOF' || fail "package contents differ"
./usr/bin/oskvel-project root/root -rwxr-xr-x
./usr/share/bash-completion/completions/oskvel-project root/root -rw-r--r--
./usr/share/doc/oskvel-project/README.md.gz root/root -rw-r--r--
./usr/share/doc/oskvel-project/changelog.gz root/root -rw-r--r--
./usr/share/doc/oskvel-project/copyright root/root -rw-r--r--
./usr/share/fish/vendor_completions.d/oskvel-project.fish root/root -rw-r--r--
./usr/share/man/man1/oskvel-project.1.gz root/root -rw-r--r--
./usr/share/zsh/vendor-completions/_oskvel-project root/root -rw-r--r--
EOF
if dpkg-deb --contents "$deb" | awk '$6 ~ /\/$/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep .; then
  fail "directories must be drwxr-xr-x root/root"
fi

root=$scratch/root
dpkg -x "$deb" "$root"
installed_version=$("$root/usr/bin/oskvel-project" --version) || fail "the packaged binary does not run"
[ "$installed_version" = "$version_line" ] || fail "the packaged binary says '$installed_version'"
gzip -dc "$root/usr/share/man/man1/oskvel-project.1.gz" | cmp -s - "$src/doc/oskvel-project.1" ||
  fail "the packaged manual page is not doc/oskvel-project.1"
for pair in bash-completion/completions/oskvel-project:oskvel-project.bash \
            zsh/vendor-completions/_oskvel-project:_oskvel-project \
            fish/vendor_completions.d/oskvel-project.fish:oskvel-project.fish; do
  cmp -s "$root/usr/share/${pair%%:*}" "$src/completions/${pair#*:}" ||
    fail "the packaged completion /usr/share/${pair%%:*} differs"
done
doc=$root/usr/share/doc/oskvel-project
gzip -dc "$doc/README.md.gz" | cmp -s - "$src/README.md" || fail "the packaged README differs"
gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
cmp -s "$scratch/changelog" "$src/packaging/changelog" || fail "the packaged changelog differs"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version) ||
  fail "dpkg-parsechangelog cannot read the packaged changelog"
[ "$changelog_version" = "$version" ] || fail "the changelog's last entry is $changelog_version, the program $version"

# The machine-readable copyright file: its header, one paragraph for every file, and in it the
# copyright line and the terms of LICENSE (each line one space in, empty lines as " .").
copyright=$doc/copyright
for line in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
            'Upstream-Name: oskvel-project' 'Files: *' \
            "Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")" 'License: MIT'; do
  grep -qxF -- "$line" "$copyright" || fail "copyright lacks the line '$line'"
done
head -n 1 "$copyright" | grep -q '^Format: ' || fail "copyright does not begin with its Format field"
grep -q '^Source: .' "$copyright" || fail "copyright has no Source field"
sed -n '/^License: MIT$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$scratch/terms"
sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | diff -u - "$scratch/terms" >&2 ||
  fail "the licence text in copyright is not that of LICENSE"
if command -v readelf >/dev/null &&
   readelf --section-headers "$root/usr/bin/oskvel-project" | grep -E '\.(debug_info|symtab|comment) '; then
  fail "the packaged binary is not stripped"
fi

if [ "$failures" -ne 0 ]; then
  echo "test_deb: $failures failure(s)" >&2
  exit 1
fi
echo "test_deb: $(basename "$deb") is complete and its binary runs"
