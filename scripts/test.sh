#!/usr/bin/env bash
# Builds and runs every test: the regular build, then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target
# for a bounded time (fuzz/README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Tests at a time: the whole-program tests drive real windows, pointers and
# browsers on displays of their own, and their timing holds with a few side by
# side, not with one per core of a large machine.
test_jobs=$(( jobs < 4 ? jobs : 4 ))
export VARNELO_TEST_JOBS=$test_jobs
"$root/scripts/setup.sh"

# The C++ sources as .clang-format lays them out, before anything is built.
(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror)

# Chained with && so that it stops at a failed step also where errexit is off.
# run_suite <build folder> <tests left out: a CTest pattern, or ""> [CMake options]
run_suite() {
  local dir=$1 left_out=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja "$@" &&
    cmake --build "$dir" -j "$jobs" &&
    (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600 ${left_out:+-E "$left_out"})
}

run_suite "$root/build" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELO_LINE_TABLES_ONLY=ON

# The Debian package, made from the tree just tested and checked as a user
# gets it (scripts/check_package.sh).
"$root/scripts/check_package.sh" "$root/build"

# The Windows build and its tests under Wine (scripts/test_windows.sh).
"$root/scripts/test_windows.sh"

# Every program of the suite sanitized, the varnelo-service that the
# whole-program tests start included. Reports also go to files, so that one
# from a process whose output no test reads (a service ending after its test
# passed) fails the run all the same.
reports=$(mktemp -d)
status=0
(
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:log_path=$reports/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  # The page's own tests run no program of ours: nothing for the sanitizers.
  run_suite "$root/build-asan" "^page_(logic|rendering)$" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNELO_LINE_TABLES_ONLY=ON -DVARNELO_SANITIZE=ON
) || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "Sanitizer reports:" >&2
  cat "$reports"/* >&2
  status=1
fi
rm -rf "$reports"
[ "$status" -eq 0 ] || exit "$status"

"$root/fuzz/run.sh"
