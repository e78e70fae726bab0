#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, then builds a C and a C++
# consumer against that copy alone, once through find_package(vorn CONFIG)
# and once through pkg-config, and runs all four programs.
#   tests/install/check_install.sh [build-dir]   (default: build/release)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null

# The library with its SONAME links: libvorn.so -> libvorn.so.0 -> libvorn.so.X.Y.Z
so="$(find "$prefix" -name 'libvorn.so' -print -quit)"
[ -n "$so" ] || { echo "check_install: no libvorn.so under $prefix" >&2; exit 1; }
libdir="$(dirname "$so")"
[ -L "$so" ] && [ -L "$libdir/libvorn.so.0" ] || { echo "check_install: SONAME links missing" >&2; exit 1; }
soname="$(objdump -p "$libdir/libvorn.so.0" | awk '/SONAME/ {print $2}')"
[ "$soname" = libvorn.so.0 ] || { echo "check_install: SONAME is '$soname'" >&2; exit 1; }
for f in "$prefix/include/vorn.h" "$prefix/include/vorn.hpp" "$libdir/pkgconfig/vorn.pc" \
         "$libdir/cmake/vorn/vornConfig.cmake" "$libdir/cmake/vorn/vornConfigVersion.cmake"; do
  [ -f "$f" ] || { echo "check_install: missing $f" >&2; exit 1; }
done

echo "== consumers through find_package(vorn CONFIG)"
cmake -S "$src/tests/install" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" -DVORN_EXPECTED_PREFIX="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer_c"
"$work/cmake/consumer_cpp"

echo "== consumers through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cflags="$(pkg-config --cflags vorn)"
libs="$(pkg-config --libs vorn)"
rpath="-Wl,-rpath,$(pkg-config --variable=libdir vorn)"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror $cflags "$src/tests/install/consumer.c" $libs $rpath -o "$work/pc_c"
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Wextra -Werror $cflags "$src/tests/install/consumer.cpp" $libs $rpath -o "$work/pc_cpp"
"$work/pc_c"
"$work/pc_cpp"
echo "== installed copy works from C and C++, through CMake and pkg-config"
