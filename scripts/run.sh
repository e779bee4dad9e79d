#!/usr/bin/env bash
# Builds (Release) and starts varnelo-service in the current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >/dev/null
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-release" --target varnelo-service
exec "$root/build-release/src/varnelo-service" "$@"
