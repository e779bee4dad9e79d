#!/usr/bin/env bash
# Measures the Windows build of varnelo-service under Wine next to the Linux
# build, in the same run on the same machine: GET /check and POST /record at
# 1 and 64 connections over loopback with wrk, each build on its own copy of
# a 1,000-record store. Prints the results (Markdown) with Wine's ratio to
# Linux.
#
# Usage: bench/windows_bench.sh
#   BUILD_DIR      Linux Release build folder (default: build-bench)
#   WIN_BUILD_DIR  Windows Release build folder (default: build-win-bench)
#   DURATION       seconds per wrk run (default 5)
#   SERVICE_PORT   loopback port to use (default 18899)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bench=$repo/bench
build=${BUILD_DIR:-$repo/build-bench}
win_build=${WIN_BUILD_DIR:-$repo/build-win-bench}
duration=${DURATION:-5}
service_port=${SERVICE_PORT:-18899}
records=1000
clock_ticks=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/varnelo-winbench.XXXXXX)
results=$work/results.tsv
service_pid=
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

source "$bench/common.sh"

cleanup() {
  stop_child "$service_pid"
  [ ! -d "$WINEPREFIX" ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "# varnelo-service: the Windows build under Wine beside the Linux build"
echo
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- Machine: $(nproc) cores, $(awk -F ': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r)"
echo "- $(wine --version), load average before the run: $(cut -d ' ' -f 1-3 /proc/loadavg)"

say "Building Release in $build and $win_build"
{
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF \
    -DVARNELO_BUILD_BENCH=ON && ninja -C "$build" varnelo-service &&
    cmake -S "$repo" -B "$win_build" -G Ninja --toolchain "$repo/cmake/toolchains/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF && ninja -C "$win_build" varnelo-service
} >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
port_free "$service_port" || { say "port $service_port is taken; set SERVICE_PORT"; exit 1; }

say "Making a Wine prefix"
mkdir -p "$WINEPREFIX"
# A server that stays up between programs; its CPU time is Wine's share of
# the service's work, so it is counted with the service's.
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
for pid in $(pgrep wineserver); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then wineserver_pid=$pid; fi
done
[ -n "${wineserver_pid:-}" ] || { say "no Wine server runs for $WINEPREFIX"; exit 1; }
appdata=$(find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/AppData/Roaming' ! -path '*/Public/*')

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

saved_file=$work/files/IMG_0001.jpg
mkdir -p "$work/files" "$work/linux/config/VarneloDesktopServer" "$work/windows" "$appdata/VarneloDesktopServer"
: >"$saved_file"
say "Filling a store of $records records for each build"
python3 "$bench/fill_store.py" "$work/linux/records.db" "$records" "$saved_file"
python3 "$bench/fill_store.py" "$work/windows/records.db" "$records" "$(windows_path "$saved_file")"
printf '{"port":"%s","is_running":true,"db_path":"%s"}\n' "$service_port" "$work/linux/records.db" \
  >"$work/linux/config/VarneloDesktopServer/config.json"
printf '{"port":"%s","is_running":true,"db_path":"%s"}\n' "$service_port" \
  "$(windows_path "$work/windows/records.db" | sed 's/\\/\\\\/g')" >"$appdata/VarneloDesktopServer/config.json"

declare -A first_answer_ms peak_kb
for platform in linux windows; do
  say "The $platform build"
  started=$EPOCHREALTIME
  if [ "$platform" = linux ]; then
    (cd "$work/linux" && XDG_CONFIG_HOME=$work/linux/config exec "$build/src/varnelo-service" >/dev/null) &
  else
    # SIGINT reaches the program as Ctrl+C, its graceful stop.
    (cd "$work/windows" && exec wine "$win_build/src/varnelo-service.exe" >/dev/null) &
  fi
  service_pid=$!
  status_line=
  until http_status "$service_port" "/check?url=start" && [[ $status_line == "HTTP/1.1 200"* ]]; do
    kill -0 "$service_pid" 2>/dev/null || { say "the $platform build exited; see $work/$platform/app.log"; exit 1; }
    sleep 0.01
  done
  first_answer_ms[$platform]=$(ms_since "$started")
  pids=$service_pid
  [ "$platform" = linux ] || pids="$service_pid $wineserver_pid"
  program_ticks_before=$(proc_ticks "$service_pid")
  server_ticks_before=$(proc_ticks $pids)
  for conns in 1 64; do
    run_wrk "check present/$platform" "$service_port" "$conns" "$pids" check-present "$records"
    settle_server $pids
    run_wrk "check new/$platform" "$service_port" "$conns" "$pids" check-new
    settle_server $pids
    run_wrk "record new/$platform" "$service_port" "$conns" "$pids" record-new "c$conns" "$saved_file"
    settle_server $pids
    run_wrk "record known/$platform" "$service_port" "$conns" "$pids" record-known "$records" "$saved_file"
    settle_server $pids
  done
  peak_kb[$platform]=$(status_kb "$service_pid" VmHWM)
  wine_server_share=$(awk -v all="$(($(proc_ticks $pids) - server_ticks_before))" \
    -v program="$(($(proc_ticks "$service_pid") - program_ticks_before))" 'BEGIN { printf "%.0f%%", 100 * (all - program) / all }')
  if [ "$platform" = linux ]; then
    stop_child "$service_pid"
  else
    kill -INT "$service_pid"
    wait "$service_pid" || true
  fi
  service_pid=
done

echo
echo "## Requests over loopback"
echo
echo "wrk, ${duration} s per run, a store of $records records. Server CPU counts the Windows build's"
echo "process and the Wine server together: µs of CPU per request, and % of one core over the run (the"
echo "machine has $(nproc)); Other CPU is everything else the machine ran meanwhile."
echo
echo "| Scenario | Conns | Linux req/s | Linux p50 / p99 ms | Wine req/s | Wine p50 / p99 ms | Wine / Linux req/s | Server CPU µs/req Linux / Wine | Server CPU Linux / Wine | Other CPU Linux / Wine |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for conns in 1 64; do
  for scenario in "check present" "check new" "record new" "record known"; do
    awk -F '\t' -v s="$scenario" -v c="$conns" '
      $2 == c && $1 == s "/linux" { lr = $3; l50 = $4; l99 = $5; lcpu = $8; lpct = $9; lother = $11 }
      $2 == c && $1 == s "/windows" { wr = $3; w50 = $4; w99 = $5; wcpu = $8; wpct = $9; wother = $11 }
      END { printf "| %s | %s | %.0f | %.2f / %.2f | %.0f | %.2f / %.2f | %.0f%% | %s / %s | %s%% / %s%% | %s%% / %s%% |\n",
              s, c, lr, l50 / 1000, l99 / 1000, wr, w50 / 1000, w99 / 1000, 100 * wr / lr, lcpu, wcpu, lpct, wpct,
              lother, wother }' \
      "$results"
  done
done
echo
echo "| Figure | Linux | Wine |"
echo "|---|---|---|"
echo "| Start to first answered /check (Wine: the prefix already up) | ${first_answer_ms[linux]} ms | ${first_answer_ms[windows]} ms |"
echo "| The Wine server's share of the Windows build's CPU over all runs | - | $wine_server_share |"
awk -v l="${peak_kb[linux]}" -v w="${peak_kb[windows]}" \
  'BEGIN { printf "| Peak resident of the service process (VmHWM) | %.1f MB | %.1f MB |\n", l / 1024, w / 1024 }'
