#!/bin/sh
# The Windows tests' Wine: one private prefix per test run, made by the run's
# first test and removed by its last (CTest fixtures, tests/CMakeLists.txt).
#   wine_prefix.sh create <record>        makes a prefix, notes its folder in <record>
#   wine_prefix.sh run <record> <program> [args...]   runs a Windows program in it
#   wine_prefix.sh remove <record>        ends its processes, removes it
set -eu
action=$1
record=$2
shift 2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

case $action in
create)
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/varnelo-wine.XXXXXX")
  export WINEPREFIX
  echo "$WINEPREFIX" >"$record"
  # A server that stays up between the tests' programs, so that each does
  # not pay for starting one, until remove ends it. It and the prefix's own
  # background programs must not hold the test's output open, or the test
  # would not end.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >"$WINEPREFIX/wineboot.log" 2>&1 || { cat "$WINEPREFIX/wineboot.log" >&2; exit 1; }
  ;;
run)
  WINEPREFIX=$(cat "$record")
  export WINEPREFIX
  exec wine "$@"
  ;;
remove)
  [ -f "$record" ] || exit 0
  WINEPREFIX=$(cat "$record")
  export WINEPREFIX
  wineserver -k || true
  case $WINEPREFIX in
  */varnelo-wine.*) rm -rf "$WINEPREFIX" ;;
  esac
  rm -f "$record"
  ;;
*)
  echo "unknown action $action" >&2
  exit 2
  ;;
esac
