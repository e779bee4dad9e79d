#!/usr/bin/env bash
# Installs every package the build, the tests and the benchmarks need.
# Idempotent; works as root or through sudo.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libsqlite3-dev libssl-dev libfmt-dev libglib2.0-dev
  # tests
  libgtest-dev libgmock-dev python3 python3-pytest python3-gi gir1.2-glib-2.0
  dbus dbus-bin shared-mime-info sqlite3 procps
  # sanitizers and fuzzing
  clang libclang-rt-14-dev libfuzzer-14-dev
  # the Debian package and its checks (scripts/check_package.sh)
  dpkg-dev lintian desktop-file-utils appstream systemd
  # re-rendering the icon (assets/render_icons.sh; the build does not need it)
  librsvg2-bin
  # benchmarks
  libbenchmark-dev wrk nginx-light
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "All packages present."
fi
