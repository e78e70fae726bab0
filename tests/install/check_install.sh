#!/usr/bin/env bash
# Checks vorn as its users take it in:
# - a built tree installed into a temporary prefix: the SONAME links, the
#   installed vorn-solve running with nothing but its own RPATH, and a C and a
#   C++ consumer built against that copy alone, through find_package(vorn
#   CONFIG) and through pkg-config;
# - a static copy (BUILD_SHARED_LIBS=OFF), built and installed here, whose
#   consumers get COLAMD, AMD and BTF from the CMake package and from
#   pkg-config --static;
# - a project that takes vorn in by add_subdirectory: the library alone, no
#   GoogleTest or GMP looked for, no test of vorn's added.
#   tests/install/check_install.sh [build-dir]   (default: build/release)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_install: $*" >&2
  exit 1
}
# The library programs load must come from their RPATH, never from here.
unset LD_LIBRARY_PATH

# consumers PREFIX NAME [--static]: builds and runs the C and C++ consumers
# against the vorn installed in PREFIX, through CMake and through pkg-config.
consumers() {
  local prefix="$1" name="$2" static="${3:-}" pcdir
  pcdir="$(dirname "$(find "$prefix" -name vorn.pc -print -quit)")"
  echo "== $name consumers through find_package(vorn CONFIG)"
  cmake -S "$src/tests/install" -B "$work/$name-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DVORN_EXPECTED_PREFIX="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  cmake --build "$work/$name-cmake" >/dev/null
  "$work/$name-cmake/consumer_c"
  "$work/$name-cmake/consumer_cpp"

  echo "== $name consumers through pkg-config${static:+ $static}"
  local cflags libs rpath
  export PKG_CONFIG_PATH="$pcdir"
  cflags="$(pkg-config --cflags vorn)"
  # shellcheck disable=SC2086
  libs="$(pkg-config $static --libs vorn)"
  rpath="-Wl,-rpath,$(pkg-config --variable=libdir vorn)"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Werror $cflags "$src/tests/install/consumer.c" $libs $rpath -o "$work/$name-pc_c"
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Werror $cflags "$src/tests/install/consumer.cpp" $libs $rpath \
    -o "$work/$name-pc_cpp"
  "$work/$name-pc_c"
  "$work/$name-pc_cpp"
  if [ -n "$static" ]; then
    for program in "$work/$name-cmake/consumer_c" "$work/$name-pc_c"; do
      ! objdump -p "$program" | grep -q 'NEEDED.*libvorn' || fail "$program loads libvorn.so"
    done
  fi
}

echo "== installed copy of $build"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# The library with its SONAME links: libvorn.so -> libvorn.so.0 -> libvorn.so.X.Y.Z
so="$(find "$prefix" -name 'libvorn.so' -print -quit)"
[ -n "$so" ] || fail "no libvorn.so under $prefix"
libdir="$(dirname "$so")"
{ [ -L "$so" ] && [ -L "$libdir/libvorn.so.0" ]; } || fail "SONAME links missing"
soname="$(objdump -p "$libdir/libvorn.so.0" | awk '/SONAME/ {print $2}')"
[ "$soname" = libvorn.so.0 ] || fail "SONAME is '$soname'"
for f in "$prefix/include/vorn.h" "$prefix/include/vorn.hpp" "$libdir/pkgconfig/vorn.pc" \
  "$libdir/cmake/vorn/vornConfig.cmake" "$libdir/cmake/vorn/vornConfigVersion.cmake"; do
  [ -f "$f" ] || fail "missing $f"
done

# The installed solver runs as it is (the build had the tools when it has
# vorn-solve in it).
if [ -n "$(find "$build" -name vorn-solve -type f -print -quit)" ]; then
  echo "== installed vorn-solve"
  solver="$prefix/bin/vorn-solve"
  [ -x "$solver" ] || fail "vorn-solve is not installed in $prefix/bin"
  # shellcheck disable=SC2016  # a literal $ORIGIN
  objdump -p "$solver" | grep -Eq 'R(UN)?PATH +\$ORIGIN/' || fail "vorn-solve has no RPATH relative to \$ORIGIN"
  "$solver" "$src/data/west0067.mtx" >"$work/x.mtx" 2>"$work/solver.err" ||
    { cat "$work/solver.err" >&2; fail "the installed vorn-solve failed"; }
  grep -q '^67 1$' "$work/x.mtx" || fail "the installed vorn-solve wrote no 67 x 1 solution"
  echo "installed $(grep -m1 residual "$work/solver.err")"
fi
consumers "$prefix" shared

echo "== static copy (BUILD_SHARED_LIBS=OFF)"
cmake -S "$src" -B "$work/static-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_TOOLS=OFF -DVORN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/static-build" >/dev/null
cmake --install "$work/static-build" --prefix "$work/static" >/dev/null
[ -n "$(find "$work/static" -name libvorn.a -print -quit)" ] || fail "no libvorn.a in the static copy"
[ -z "$(find "$work/static" -name 'libvorn.so*' -print -quit)" ] || fail "the static copy installs libvorn.so"
consumers "$work/static" static --static

echo "== add_subdirectory(vorn) in a project of its own"
cmake -S "$src/tests/install/subproject" -B "$work/subproject" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVORN_SOURCE_DIR="$src" >/dev/null
cmake --build "$work/subproject" >/dev/null
ctest --test-dir "$work/subproject" -N | grep -q '^Total Tests: 1$' || fail "the subproject has tests of vorn's"
ctest --test-dir "$work/subproject" --output-on-failure >/dev/null || fail "the subproject's consumer failed"
echo "add_subdirectory(vorn): the library alone, 1 test (the project's own)"
echo "== installed copies work from C and C++, shared and static, through CMake and pkg-config"
