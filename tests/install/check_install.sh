#!/usr/bin/env bash
# Checks vorn as its users take it in:
# - a built tree installed into a temporary prefix: the SONAME links, the
#   installed vorn-solve running with nothing but its own RPATH, and a C and a
#   C++ consumer built against that copy alone, through find_package(vorn
#   CONFIG) and through pkg-config (and, when libvorn_exact was built, its C
#   consumer through the component `exact` and vorn_exact.pc); every example
#   of examples/ built against it both ways too, and run; the man page and
#   the API reference where the build has them;
# - a static copy (BUILD_SHARED_LIBS=OFF), built and installed here, whose
#   consumers get COLAMD, AMD and BTF from the CMake package and from
#   pkg-config --static;
# - a project that takes vorn in by add_subdirectory: the library alone, no
#   GoogleTest or GMP looked for, no test of vorn's added.
#   tests/install/check_install.sh [build-dir]   (default: build/release)
set -euo pipefail
# Under pipefail a pipe ends in grep without -q: grep -q leaves at its first
# match, and the writer before it may then die of SIGPIPE, failing the pipe.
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
  if [ -n "$(find "$prefix" -name vorn_exact.pc -print -quit)" ]; then
    [ -x "$work/$name-cmake/consumer_exact" ] || fail "find_package(vorn COMPONENTS exact) gave no vorn::vorn_exact"
    "$work/$name-cmake/consumer_exact"
  fi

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
  if [ -n "$(find "$prefix" -name vorn_exact.pc -print -quit)" ]; then
    # shellcheck disable=SC2046,SC2086
    cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags vorn_exact) "$src/tests/exact/c_consumer.c" \
      $(pkg-config $static --libs vorn_exact) $rpath -o "$work/$name-pc_exact"
    "$work/$name-pc_exact"
  fi
  if [ -n "$static" ]; then
    for program in "$work/$name-cmake/consumer_c" "$work/$name-pc_c"; do
      ! objdump -p "$program" | grep 'NEEDED.*libvorn' >/dev/null || fail "$program loads libvorn.so"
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
# The exact-algebra library, when the build has it: libvorn_exact.so.0, its
# header, its package component and vorn_exact.pc.
if [ -n "$(find "$build" -name 'libvorn_exact.so*' -print -quit)" ]; then
  [ -L "$libdir/libvorn_exact.so" ] && [ -L "$libdir/libvorn_exact.so.0" ] || fail "libvorn_exact SONAME links missing"
  soname="$(objdump -p "$libdir/libvorn_exact.so.0" | awk '/SONAME/ {print $2}')"
  [ "$soname" = libvorn_exact.so.0 ] || fail "libvorn_exact's SONAME is '$soname'"
  for f in "$prefix/include/vorn_exact.h" "$libdir/pkgconfig/vorn_exact.pc" "$libdir/cmake/vorn/vornExactTargets.cmake"; do
    [ -f "$f" ] || fail "missing $f"
  done
fi

# The installed solver runs as it is (the build had the tools when it has
# vorn-solve in it).
if [ -n "$(find "$build" -name vorn-solve -type f -print -quit)" ]; then
  echo "== installed vorn-solve"
  solver="$prefix/bin/vorn-solve"
  [ -x "$solver" ] || fail "vorn-solve is not installed in $prefix/bin"
  # shellcheck disable=SC2016  # a literal $ORIGIN
  objdump -p "$solver" | grep -E 'R(UN)?PATH +\$ORIGIN/' >/dev/null || fail "vorn-solve has no RPATH relative to \$ORIGIN"
  "$solver" "$src/data/west0067.mtx" >"$work/x.mtx" 2>"$work/solver.err" ||
    { cat "$work/solver.err" >&2; fail "the installed vorn-solve failed"; }
  grep -q '^67 1$' "$work/x.mtx" || fail "the installed vorn-solve wrote no 67 x 1 solution"
  echo "installed $(grep -m1 residual "$work/solver.err")"
fi
consumers "$prefix" shared

# Every example, as a user builds it from the installed copy: examples/ as a
# CMake project of its own (its tests check what each prints), and each
# source through pkg-config, whose program must print the same.
echo "== examples through find_package(vorn CONFIG)"
cmake -S "$src/examples" -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work/examples" >/dev/null
ctest --test-dir "$work/examples" --output-on-failure >"$work/examples.log" ||
  { cat "$work/examples.log" >&2; fail "an example built from the installed copy failed"; }
grep -E '^(100% tests passed|Total Test time)' "$work/examples.log" | head -1
echo "== examples through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
rpath="-Wl,-rpath,$libdir"
count=0
for example in "$src"/examples/*.c "$src"/examples/*.cpp; do
  name="$(basename "${example%.*}")"
  package=vorn
  if grep -q 'vorn_exact.h' "$example"; then
    [ -f "$libdir/pkgconfig/vorn_exact.pc" ] || continue
    package=vorn_exact
  fi
  case "$example" in
    *.c) compiler=(cc -std=c99) ;;
    *) compiler=(c++ -std=c++17) ;;
  esac
  # shellcheck disable=SC2046
  "${compiler[@]}" -Wall -Wextra -Werror $(pkg-config --cflags $package) "$example" \
    $(pkg-config --libs $package) -lm "$rpath" -o "$work/pc-$name"
  args=()
  [ "$name" != solve_real ] || args=("$src/data/west0067.mtx")
  "$work/pc-$name" "${args[@]}" >"$work/pc-$name.out" || fail "example $name (pkg-config) failed"
  "$work/examples/example_$name" "${args[@]}" | cmp -s - "$work/pc-$name.out" ||
    fail "example $name prints otherwise when built through pkg-config"
  count=$((count + 1))
done
[ "$count" -ge 5 ] || fail "only $count examples built through pkg-config"
echo "$count examples built through pkg-config, each printing what its CMake build prints"

# The man page of the tool and the reference, when the build has them.
if [ -x "$prefix/bin/vorn-solve" ]; then
  man_page="$prefix/share/man/man1/vorn-solve.1"
  [ -f "$man_page" ] || fail "missing $man_page"
  if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$man_page" 2>"$work/man.err" && [ ! -s "$work/man.err" ] ||
      { cat "$work/man.err" >&2; fail "the installed man page does not render cleanly"; }
    echo "installed man page renders: $man_page"
  fi
fi
if [ -f "$build/docs/reference/html/index.html" ]; then
  [ -f "$prefix/share/doc/vorn/html/index.html" ] || fail "the API reference is not installed"
  [ -f "$prefix/share/doc/vorn/html/vorn_8h.html" ] || fail "the installed reference has no page of vorn.h"
  echo "installed API reference: $prefix/share/doc/vorn/html"
fi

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
ctest --test-dir "$work/subproject" -N | grep '^Total Tests: 1$' >/dev/null || fail "the subproject has tests of vorn's"
ctest --test-dir "$work/subproject" --output-on-failure >/dev/null || fail "the subproject's consumer failed"
echo "add_subdirectory(vorn): the library alone, 1 test (the project's own)"
echo "== installed copies work from C and C++, shared and static, through CMake and pkg-config"
