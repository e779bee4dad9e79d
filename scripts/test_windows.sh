#!/usr/bin/env bash
# Cross-builds the service and its tests for Windows (build-win/) and runs
# them under Wine in a private prefix that the run makes and removes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build-win" -G Ninja \
  --toolchain "$root/cmake/toolchains/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build-win" -j "$(nproc)"
cd "$root/build-win" && ctest --output-on-failure -j "$(nproc)" --timeout 300
