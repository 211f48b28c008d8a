# Sourced by the package tests: builds the package of the build tree $build with CPack into
# $scratch/out (the build directory is left as it is) and sets deb to its path, named after the
# version that the binary reports, which it sets in version_line and version.
version_line=$("$build/oskvel-project" --version)
version=${version_line#oskvel-project }
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$scratch/out/oskvel-project_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls -l "$scratch/out" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }
