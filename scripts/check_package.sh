#!/usr/bin/env bash
# Makes the Debian package from a built tree and checks it as a user gets it:
# its metadata files validate, lintian finds no error or warning, it holds
# exactly the expected files, and the programs unpacked from it run (the
# service answers /check; --autostart writes and removes the login entry).
#
# Usage: scripts/check_package.sh [BUILD_DIR]   (default: build/, which
# scripts/test.sh has just built and tested)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
app_id=app.varnelo.DesktopServer
started=$SECONDS

scratch=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() { echo "check_package: $*" >&2; exit 1; }

step "Building the package"
cmake --build "$build" >/dev/null
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
debs=("$build"/package/varnelo-desktop-server_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package in $build/package"
deb=${debs[0]}
echo "$deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Installed-Size

step "Contents against packaging/debian/package-files.txt"
dpkg-deb --contents "$deb" | awk '{ print $6, $1, $2 }' | LC_ALL=C sort >"$scratch/contents"
diff -u "$root/packaging/debian/package-files.txt" "$scratch/contents" ||
  fail "the package's files differ from packaging/debian/package-files.txt (- expected, + found)"
echo "$(wc -l <"$scratch/contents") entries as expected"

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"

step "Versions agree"
version=$(dpkg-deb --field "$deb" Version)
changelog=$(dpkg-parsechangelog -l "$root/packaging/debian/changelog" -S Version)
metainfo=$(grep -o -m1 '<release version="[^"]*"' "$unpacked/usr/share/metainfo/$app_id.metainfo.xml" | cut -d'"' -f2)
for program in varnelo-service varnelo-desktop-server; do
  printed=$(env -u DISPLAY -u WAYLAND_DISPLAY "$unpacked/usr/bin/$program" --version)
  [ "$printed" = "$version" ] || fail "$program --version prints '$printed', the package is $version"
done
[ "$changelog" = "$version" ] || fail "changelog version $changelog, package $version"
[ "$metainfo" = "$version" ] || fail "newest metainfo release $metainfo, package $version"
echo "package, changelog, metainfo and both --version: $version"

step "desktop-file-validate"
desktop-file-validate "$unpacked/usr/share/applications/$app_id.desktop"
echo "ok"

step "appstreamcli validate --no-net"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/$app_id.metainfo.xml"

step "systemd user unit"
unit=$unpacked/usr/lib/systemd/user/varnelo-service.service
grep -qx 'ExecStart=/usr/bin/varnelo-service' "$unit" || fail "the unit does not start /usr/bin/varnelo-service"
# Verified with the unpacked executable in its place; systemd-analyze reports
# unknown keys and bad values but still exits 0, so any output fails.
mkdir "$scratch/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$unpacked/usr/bin/|" "$unit" >"$scratch/unit/varnelo-service.service"
report=$(systemd-analyze verify --man=no "$scratch/unit/varnelo-service.service" 2>&1) && [ -z "$report" ] ||
  fail "systemd-analyze verify: $report"
echo "ok"

step "lintian"
lintian --fail-on error,warning "$deb"
echo "no errors or warnings"

step "The unpacked varnelo-service answers /check"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$scratch/config/VarneloDesktopServer" "$scratch/work"
printf '{"port": "%s", "is_running": true}\n' "$port" >"$scratch/config/VarneloDesktopServer/config.json"
(cd "$scratch/work" && XDG_CONFIG_HOME=$scratch/config exec "$unpacked/usr/bin/varnelo-service") \
  >"$scratch/service.out" 2>&1 &
service_pid=$!
python3 - "$port" <<'PY' || { cat "$scratch/service.out" >&2; fail "varnelo-service did not answer as expected"; }
import http.client, sys, time

port = int(sys.argv[1])
deadline = time.monotonic() + 10
while True:
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/check?url=x", headers={"Host": "127.0.0.1"})
        reply = connection.getresponse()
        body = reply.read()
        break
    except ConnectionRefusedError:
        if time.monotonic() > deadline:
            sys.exit("nothing listens on port %d" % port)
        time.sleep(0.05)
print(reply.status, body.decode())
if (reply.status, body) != (200, b'{"exists":false,"status":"new"}'):
    sys.exit('expected 200 {"exists":false,"status":"new"}')
PY
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=
[ "$status" -eq 0 ] || { cat "$scratch/service.out" >&2; fail "varnelo-service ended with status $status after SIGTERM"; }
echo "stopped by SIGTERM with status 0"

step "--autostart on/off in a temporary XDG_CONFIG_HOME, without a display"
autostart() {
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$scratch/login" \
    "$unpacked/usr/bin/varnelo-desktop-server" --autostart "$1"
}
entry=$scratch/login/autostart/$app_id.desktop
autostart on
# The menu's entry, whose launch starts the program in the tray.
sed '0,/^Exec=varnelo-desktop-server$/s//Exec=varnelo-desktop-server --hidden/' \
  "$unpacked/usr/share/applications/$app_id.desktop" | cmp "$entry" - ||
  fail "the autostart entry is not the installed desktop entry started with --hidden"
autostart off
[ ! -e "$entry" ] || fail "--autostart off left $entry"

printf '\ncheck_package: all checks passed in %d s\n' $((SECONDS - started))
