#!/usr/bin/env bash
# Measures varnelo-service over loopback with wrk, next to two references run
# on the same machine in the same run: nginx answering a fixed JSON object of
# the /check reply's size, and sqlite_reference doing POST /record's SQLite
# work without HTTP. Then, on the small store, what 1,000 idle kept-alive
# connections cost (idle_connections.py) and how the service answers while
# another program holds its store (locked_store.py). Prints the results
# (Markdown) and the target checks.
#
# Usage: bench/run.sh
#   BUILD_DIR     Release build folder (default: build-bench in the repository)
#   DURATION      seconds per wrk run (default 5)
#   SERVICE_PORT  NGINX_PORT  loopback ports to use (default 18899, 18898)
#   SERVER_CPUS   CLIENT_CPUS  taskset CPU lists for the servers (the service
#                 and nginx) and for wrk, so that the two, and other work on
#                 a shared machine, disturb each other less (default: unpinned)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
bench=$repo/bench
build=${BUILD_DIR:-$repo/build-bench}
duration=${DURATION:-5}
service_port=${SERVICE_PORT:-18899}
nginx_port=${NGINX_PORT:-18898}
server_cpus=${SERVER_CPUS:-}
client_cpus=${CLIENT_CPUS:-}
store_sizes=(1000 1000000)
clock_ticks=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/varnelo-bench.XXXXXX)
results=$work/results.tsv
service_pid=
nginx_pid=

source "$bench/common.sh"

cleanup() {
  stop_child "$service_pid"
  stop_child "$nginx_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# --- build, stores, nginx -----------------------------------------------------

echo "# varnelo-service benchmark"
echo
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- Machine: $(nproc) cores, $(awk -F ': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r)"
echo "- Load average before the run: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "- Pinned: servers on CPUs ${server_cpus:-any}, wrk on CPUs ${client_cpus:-any}"

say "Building Release in $build"
{ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF \
    -DVARNELO_BUILD_BENCH=ON && ninja -C "$build" varnelo-service sqlite_reference; } >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
service=$build/src/varnelo-service

# 1,000 idle connections and wrk's 64 need descriptors on both ends.
ulimit -n "$(ulimit -Hn)"
for port in "$service_port" "$nginx_port"; do
  port_free "$port" || { say "port $port is taken; set SERVICE_PORT / NGINX_PORT"; exit 1; }
done

mkdir -p "$work/files"
saved_file=$work/files/IMG_0001.jpg
: >"$saved_file"
for count in "${store_sizes[@]}"; do
  say "Filling a store of $count records"
  mkdir -p "$work/store-$count/config/VarneloDesktopServer"
  python3 "$bench/fill_store.py" "$work/store-$count/records.db" "$count" "$saved_file"
done

# SQLite's rollback journal commit waits for the disk; this is what one
# synchronous 4 KiB write costs on the stores' file system.
sync_ms=$(dd if=/dev/zero of="$work/sync.probe" bs=4k count=100 oflag=dsync 2>&1 |
  awk '/copied/ { for (i = 1; i <= NF; ++i) if ($i ~ /^s,?$/) printf "%.1f", $(i - 1) * 10 }')

# The service's reply for photos/7.jpg (record 8); nginx answers these bytes.
present_target="/check?url=https%3A%2F%2Fimg.example.com%2Fphotos%2F7.jpg"
present_reply="{\"exists\":true,\"id\":8,\"path\":\"$saved_file\",\"status\":\"present\"}"

say "Starting nginx"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { return 200 '$present_reply'; }
  }
}
EOF
(exec_pinned "$server_cpus" nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf") &
nginx_pid=$!
until http_status "$nginx_port" /; do
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; exit 1; }
done
nginx_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"

# --- the service, once per store ----------------------------------------------

declare -A first_answer_ms idle_kb peak_kb reference
idle_connections=1000
for count in "${store_sizes[@]}"; do
  dir=$work/store-$count
  printf '{"port":"%s","is_running":true,"db_path":"%s"}\n' "$service_port" "$dir/records.db" \
    >"$dir/config/VarneloDesktopServer/config.json"

  say "Service on the store of $count records"
  started=$EPOCHREALTIME
  (cd "$dir" && XDG_CONFIG_HOME=$dir/config exec_pinned "$server_cpus" "$service" >/dev/null) &
  service_pid=$!
  status_line=
  until http_status "$service_port" "/check?url=start" && [[ $status_line == "HTTP/1.1 200"* ]]; do
    kill -0 "$service_pid" 2>/dev/null || { say "varnelo-service exited; see $dir/app.log"; exit 1; }
  done
  first_answer_ms[$count]=$(ms_since "$started")
  sleep 1
  idle_kb[$count]=$(status_kb "$service_pid" VmRSS)
  if [ "$count" -eq 1000 ]; then
    # Before any load, so that they cannot hide in memory a load left behind.
    say "  $idle_connections idle kept-alive connections"
    read -r _ idle_before_kb idle_after_kb < <(python3 "$bench/idle_connections.py" "$service_pid" "$service_port" \
      "$idle_connections")
  fi

  reply=$(http_get "$service_port" "$present_target" | tail -n 1)
  [ "$reply" = "$present_reply" ] || { say "unexpected /check reply: $reply"; exit 1; }

  for conns in 1 64; do
    # nginx right before the runs it is compared with, under the same load.
    [ "$count" -ne 1000 ] || run_wrk "nginx" "$nginx_port" "$conns" "$nginx_pids" check-present "$count"
    run_wrk "check present/$count" "$service_port" "$conns" "$service_pid" check-present "$count"
    settle_server "$service_pid"
    run_wrk "check new/$count" "$service_port" "$conns" "$service_pid" check-new
    settle_server "$service_pid"
    run_wrk "record known/$count" "$service_port" "$conns" "$service_pid" record-known "$count" "$saved_file"
    settle_server "$service_pid"
    run_wrk "record new/$count" "$service_port" "$conns" "$service_pid" record-new "c$conns" "$saved_file"
    settle_server "$service_pid"
    run_wrk "check then record/$count" "$service_port" "$conns" "$service_pid" check-then-record "c$conns" \
      "$saved_file"
    settle_server "$service_pid"
    if [ "$conns" -eq 1 ]; then
      say "  raw SQLite transactions on the same store"
      reference[$count]=$("$build/bench/sqlite_reference" "$dir/records.db" "$duration" | awk '{ print $2, $3, $4 }')
    fi
  done
  peak_kb[$count]=$(status_kb "$service_pid" VmHWM)
  if [ "$count" -eq 1000 ]; then
    say "  the store locked by another program for 3 s"
    python3 "$bench/locked_store.py" "$service_port" "$dir/records.db" 3 16 | sed -n 's/^LOCKED //p' >"$work/locked.tsv"
  fi
  stop_child "$service_pid"
  service_pid=
done
stop_child "$nginx_pid"
nginx_pid=

# --- report -------------------------------------------------------------------

value() {  # label conns column (3 req/s, 4 p50 us, 5 p99 us, 8 server CPU us/request)
  awk -F '\t' -v l="$1" -v c="$2" -v k="$3" '$1 == l && $2 == c { print $k }' "$results"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", 100 * a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
verdict() { awk "BEGIN { exit !($1) }" && echo PASS || echo "FALL SHORT"; }

echo
echo "## Requests over loopback"
echo
echo "wrk, ${duration} s per run. CPU columns are in % of one core (the machine has $(nproc)):"
echo "the server's processes, wrk, and everything else the machine ran meanwhile."
echo
echo "| Scenario | Store | Conns | Requests/s | p50 ms | p99 ms | Non-2xx | Socket errors | Server CPU µs/req | Server CPU | wrk CPU | Other CPU |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
awk -F '\t' '{
  split($1, name, "/"); store = name[2] == "" ? "-" : name[2] == 1000 ? "1k" : "1M"
  printf "| %s | %s | %s | %.0f | %.2f | %.2f | %s | %s | %s | %s%% | %s%% | %s%% |\n",
    name[1], store, $2, $3, $4 / 1000, $5 / 1000, $6, $7, $8, $9, $10, $11
}' "$results"

echo
echo "## References and the service process"
echo
echo "| Figure | 1k store | 1M store |"
echo "|---|---|---|"
read -r ref_small ref_small_p50 ref_small_p99 <<<"${reference[1000]}"
read -r ref_large ref_large_p50 ref_large_p99 <<<"${reference[1000000]}"
awk -v a="$ref_small" -v b="$ref_large" -v a50="$ref_small_p50" -v b50="$ref_large_p50" \
    -v a99="$ref_small_p99" -v b99="$ref_large_p99" 'BEGIN {
  printf "| Raw SQLite lookup + insert, transactions/s (p50 / p99 ms) | %.0f (%.2f / %.2f) | %.0f (%.2f / %.2f) |\n",
    a, a50 / 1000, a99 / 1000, b, b50 / 1000, b99 / 1000 }'
echo "| Synchronous 4 KiB write on the stores' file system | $sync_ms ms | (same disk) |"
echo "| POST /record new, 1 conn, vs raw SQLite | $(ratio "$(value "record new/1000" 1 3)" "$ref_small") | $(ratio "$(value "record new/1000000" 1 3)" "$ref_large") |"
echo "| POST /record new, 64 conns, vs raw SQLite | $(ratio "$(value "record new/1000" 64 3)" "$ref_small") | $(ratio "$(value "record new/1000000" 64 3)" "$ref_large") |"
for conns in 1 64; do
  echo "| GET /check present, $conns conn(s), req/s vs nginx | $(ratio "$(value "check present/1000" "$conns" 3)" "$(value nginx "$conns" 3)") | $(ratio "$(value "check present/1000000" "$conns" 3)" "$(value nginx "$conns" 3)") |"
done
echo "| GET /check present, 64 conns, p99 vs nginx's p99 | $(ratio "$(value "check present/1000" 64 5)" "$(value nginx 64 5)") | $(ratio "$(value "check present/1000000" 64 5)" "$(value nginx 64 5)") |"
echo "| GET /check present, 64 conns, server CPU per request vs nginx | $(ratio "$(value "check present/1000" 64 8)" "$(value nginx 64 8)") | $(ratio "$(value "check present/1000000" 64 8)" "$(value nginx 64 8)") |"
echo "| Start to first answered /check | ${first_answer_ms[1000]} ms | ${first_answer_ms[1000000]} ms |"
echo "| Resident when idle (VmRSS 1 s after the first answer) | $(mb "${idle_kb[1000]}") | $(mb "${idle_kb[1000000]}") |"
echo "| Peak resident (VmHWM after the wrk runs) | $(mb "${peak_kb[1000]}") | $(mb "${peak_kb[1000000]}") |"
idle_added_kb=$((idle_after_kb - idle_before_kb))
echo "| Resident added by $idle_connections idle kept-alive connections | $(mb "$idle_added_kb") ($(mb "$idle_before_kb") to $(mb "$idle_after_kb")) | - |"

echo
echo "## While another program holds the store"
echo
echo "locked_store.py on the 1k store: an exclusive lock held for 3 s; 16 /check and 16 /record wait for it"
echo "(their time runs from sending to the answer), while the others are sent one after another."
echo
echo "| Request | Answered | p50 ms | max ms |"
echo "|---|---|---|---|"
awk -F '\t' '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }' "$work/locked.tsv"

check_small=$(value "check present/1000" 64 3)
check_large=$(value "check present/1000000" 64 3)
check_p99=$(value "check present/1000" 64 5)
nginx_rps=$(value nginx 64 3)
nginx_p99=$(value nginx 64 5)
check_single=$(value "check present/1000" 1 3)
nginx_single=$(value nginx 1 3)
record_rps=$(value "record new/1000" 1 3)
record_many=$(value "record new/1000" 64 3)
record_many_p99=$(value "record new/1000" 64 5)
worst_start=$(printf '%s\n' "${first_answer_ms[@]}" | sort -g | tail -n 1)
worst_idle=$(printf '%s\n' "${idle_kb[@]}" | sort -n | tail -n 1)
worst_peak=$(printf '%s\n' "${peak_kb[@]}" | sort -n | tail -n 1)
locked_max=$(awk -F '\t' '$1 != "/check" && $1 != "/record" && $4 > m { m = $4 } END { print m + 0 }' "$work/locked.tsv")
echo
echo "## Targets"
echo
echo "| Target | Measured | Verdict |"
echo "|---|---|---|"
echo "| GET /check present, 64 conns: >= 60% of nginx's req/s | $(ratio "$check_small" "$nginx_rps") | $(verdict "$check_small >= 0.6 * $nginx_rps") |"
echo "| GET /check present, 64 conns: p99 <= 1.5 x nginx's p99 | $(awk -v a="$check_p99" -v b="$nginx_p99" 'BEGIN { printf "%.2f ms vs %.2f ms (%.1f x)", a / 1000, b / 1000, a / b }') | $(verdict "$check_p99 <= 1.5 * $nginx_p99") |"
echo "| GET /check present, 1 conn: >= 75% of nginx's req/s | $(ratio "$check_single" "$nginx_single") | $(verdict "$check_single >= 0.75 * $nginx_single") |"
echo "| POST /record new, 64 conns: >= 8 x raw SQLite tx/s | $(awk -v a="$record_many" -v b="$ref_small" 'BEGIN { printf "%.1f x", a / b }') | $(verdict "$record_many >= 8 * $ref_small") |"
echo "| POST /record new, 64 conns: p99 < 50 ms | $(awk -v v="$record_many_p99" 'BEGIN { printf "%.2f ms", v / 1000 }') | $(verdict "$record_many_p99 < 50000") |"
echo "| $idle_connections idle kept-alive connections add < 8 MB | $(mb "$idle_added_kb") | $(verdict "$idle_added_kb < 8 * 1024") |"
echo "| Idle resident < 10 MB | $(mb "$worst_idle") | $(verdict "$worst_idle < 10 * 1024") |"
echo "| Store locked: OPTIONS, unregistered path, /open, /show answered within 10 ms | max $locked_max ms | $(verdict "$locked_max < 10") |"
echo "| GET /check present, 64 conns: p99 < 10 ms (earlier target) | $(awk -v v="$check_p99" 'BEGIN { printf "%.2f ms", v / 1000 }') | $(verdict "$check_p99 < 10000") |"
echo "| POST /record new, 1 conn: >= 80% of raw SQLite tx/s (earlier target) | $(ratio "$record_rps" "$ref_small") | $(verdict "$record_rps >= 0.8 * $ref_small") |"
echo "| GET /check present, 64 conns, 1M store: >= 70% of the 1k store's req/s (earlier target) | $(ratio "$check_large" "$check_small") | $(verdict "$check_large >= 0.7 * $check_small") |"
echo "| Resident under the 64-connection load < 48 MB (earlier target) | $(mb "$worst_peak") | $(verdict "$worst_peak < 48 * 1024") |"
echo "| Start to first answered /check < 150 ms (earlier target) | $worst_start ms | $(verdict "$worst_start < 150") |"
