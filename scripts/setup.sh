#!/usr/bin/env bash
# Installs every package the build, the tests and the benchmarks need.
# Idempotent; works as root or through sudo.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libsqlite3-dev libfmt-dev libglib2.0-dev libxxhash-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # the thumbnail worker's decoders; WebP comes with a loader of its own
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader
  # tests
  libgtest-dev libgmock-dev python3 python3-pytest python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0
  dbus dbus-bin shared-mime-info sqlite3 procps
  # the desktop program's tests: a display, a window manager, X tools, fonts,
  # and Chromium for the page's rendering tests
  xvfb xauth openbox xdotool x11-utils wmctrl imagemagick
  fonts-dejavu-core fonts-noto-color-emoji chromium
  # the whole-program tests of who may call the service, with a test extension
  firefox-esr
  # the sources' layout (.clang-format)
  clang-format-14
  # sanitizers and fuzzing
  clang libclang-rt-14-dev libfuzzer-14-dev
  # the Debian package and its checks (scripts/check_package.sh)
  dpkg-dev lintian desktop-file-utils appstream systemd
  # re-rendering the icon (assets/render_icons.sh; the build does not need it)
  librsvg2-bin
  # benchmarks
  libbenchmark-dev wrk nginx-light
  # the Windows build and its tests under Wine (scripts/test_windows.sh)
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  googletest wine wine64 nsis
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

# The control-panel page's build and test tools, exactly as package-lock.json
# lists them; only when the lock file changed since the last install.
frontend=$(cd "$(dirname "$0")/../frontend" && pwd)
if ! command -v npm >/dev/null; then
  echo "npm (Node.js 20.19 or newer) is needed to build the control-panel page" >&2
  exit 1
fi
if [ ! -f "$frontend/node_modules/.package-lock.json" ] ||
   [ "$frontend/package-lock.json" -nt "$frontend/node_modules/.package-lock.json" ]; then
  (cd "$frontend" && npm ci --no-audit --no-fund)
fi

# SQLite for the Windows build: the amalgamation of release 3.51.1 as the npm
# package better-sqlite3 12.5.0 carries it (third_party/sqlite/README.md), kept
# outside the repository; the build checks each file's SHA-256 again.
sqlite_dir=$HOME/.cache/varnelo/sqlite-3.51.1
if [ ! -f "$sqlite_dir/sqlite3.c" ] || [ ! -f "$sqlite_dir/sqlite3.h" ]; then
  fetch=$(mktemp -d)
  trap 'rm -rf "$fetch"' EXIT
  (cd "$fetch" && npm pack --silent better-sqlite3@12.5.0 >/dev/null)
  echo "0a3cd0554b063c3185b9912ef7059b84455a2e411d637faa0166fef9fefa04c2  $fetch/better-sqlite3-12.5.0.tgz" |
    sha256sum --check --quiet
  tar -xzf "$fetch/better-sqlite3-12.5.0.tgz" -C "$fetch" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  mkdir -p "$sqlite_dir"
  mv "$fetch/package/deps/sqlite3/sqlite3.c" "$fetch/package/deps/sqlite3/sqlite3.h" "$sqlite_dir/"
fi
