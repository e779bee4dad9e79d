#!/usr/bin/env bash
# Builds (Release) and starts varnelo-desktop-server, the window with its tray,
# in the current folder (its log, app.log, is written there). Without a display
# it says so: varnelo-service is the same service without window and tray.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >/dev/null
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-release" --target varnelo-desktop-server varnelo-panel-host varnelo-service
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "To run the service alone: $root/build-release/src/varnelo-service" >&2
  exit 1
fi
exec "$root/build-release/src/varnelo-desktop-server" "$@"
