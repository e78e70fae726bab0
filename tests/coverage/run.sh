#!/usr/bin/env bash
# Line and branch coverage of src/ (libvorn) and of exact/ (libvorn_exact)
# by the whole test suite: builds the preset `coverage` (Debug, --coverage
# with atomic counters, as some tests run threads), runs every test with
# forked children counted (gcov_flush.so writes the counters of a child that
# ends with _exit or by abort), prints for each library a table per file for
# lines and one for branches, and fails when either is below the bars.
#   tests/coverage/run.sh [min line %, default 99] [min branch %, default 95]
#                         [exact/: min line %, default 99] [min branch %, default 93]
#
# exact/ has bars of its own until it reaches those of src/: what its tests
# do not reach yet is a helper no call uses (dense_block), the determinant's
# prime-by-prime way when no pivot is invertible modulo every prime of a
# batch, a few failed allocations (a pivot block of rank 0), and guards
# against sizes and prime searches that cannot run past their ends.
#
# Branches: gcovr counts a branch outcome per edge the compiler made. Left
# out are branches on lines without code of their own (closing braces,
# compiler-made cleanups: --exclude-unreachable-branches) and the edges to
# exception handlers (--exclude-throw-branches); the library is built
# without exceptions, so those edges come only from inlined standard
# library code and can never be taken.
set -euo pipefail
cd "$(dirname "$0")/../.."

min_lines="${1:-99}"
min_branches="${2:-95}"
exact_min_lines="${3:-99}"
exact_min_branches="${4:-93}"
build=build/coverage

missing=()
command -v gcovr >/dev/null || missing+=(gcovr)
command -v valgrind >/dev/null || missing+=(valgrind)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset coverage >/dev/null
cmake --build --preset coverage -j"${CMAKE_BUILD_PARALLEL_LEVEL:-6}"

# Test discovery ran the programs once at build time: start from zero.
find "$build" -name '*.gcda' -delete
cc -shared -fPIC -O2 tests/coverage/gcov_flush.c -o "$build/gcov_flush.so" -ldl -lgcov

# libgcov adds exported symbols of its own to each library, so the checks of
# the exported names run in the other builds only.
LD_PRELOAD="$PWD/$build/gcov_flush.so" \
  ctest --test-dir "$build" -j"${CTEST_PARALLEL_LEVEL:-6}" --output-on-failure -E 'exported_symbols$'

# The element pools tell memcheck which slots are handed out, and only when
# they run under it: their tests once more under valgrind.
LD_PRELOAD="$PWD/$build/gcov_flush.so" valgrind -q --tool=memcheck --error-exitcode=1 \
  --child-silent-after-fork=yes "$build/tests/vorn_tests" --gtest_brief=1 \
  --gtest_filter='Pool*:ElementStorage*'

status=0
for dir in src exact; do
  lines="$min_lines" branches="$min_branches"
  [ "$dir" = exact ] && lines="$exact_min_lines" branches="$exact_min_branches"
  # A child that ends by abort while another of its threads is inside a
  # counted function leaves gcov counts that disagree by one, and gcov then
  # derives a branch taken -1 times: that line is skipped (and named on
  # stderr) rather than the whole report lost.
  report=(gcovr --root . --filter "$dir/" --object-directory "$build"
          --exclude-unreachable-branches --exclude-throw-branches --gcov-ignore-parse-errors)
  "${report[@]}" --json "$build/coverage-$dir.json"
  echo "== $dir/: lines"
  gcovr --add-tracefile "$build/coverage-$dir.json" --sort-percentage
  echo "== $dir/: branches"
  gcovr --add-tracefile "$build/coverage-$dir.json" --branches --sort-percentage \
    --print-summary --fail-under-line "$lines" --fail-under-branch "$branches" || status=1
done
exit "$status"
