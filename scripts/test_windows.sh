#!/usr/bin/env bash
# Cross-builds the service, the desktop program, the installer and their tests
# for Windows (build-win/) and runs
# them under Wine in private prefixes that the run makes and removes: the
# module tests, then the whole-program service tests against the .exe.
# With a Linux build in build/, the shared-store test runs both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

linux_service=$root/build/src/varnelo-service
[ -x "$linux_service" ] || linux_service=
cmake -S "$root" -B "$root/build-win" -G Ninja \
  --toolchain "$root/cmake/toolchains/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELO_LINE_TABLES_ONLY=ON \
  -DVARNELO_LINUX_SERVICE="$linux_service"
cmake --build "$root/build-win" -j "$(nproc)"
# As many tests at a time as scripts/test.sh runs (see there).
test_jobs=${VARNELO_TEST_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
cd "$root/build-win" && ctest --output-on-failure -j "$test_jobs" --timeout 300
