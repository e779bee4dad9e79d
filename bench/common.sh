# Tools shared by the benchmark scripts; sourced, not run. The script that
# sources it sets:
#   bench     this folder
#   work      a scratch folder of its own
#   results   the file run_wrk appends its rows to
#   duration  seconds per wrk run
#   clock_ticks  getconf CLK_TCK
#   client_cpus  CPUs for wrk (taskset list; empty: any)

say() { printf '%s\n' "$*" >&2; }

stop_child() {  # pid: SIGTERM, then wait for it to end
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 0
  kill -TERM "$1"
  wait "$1" 2>/dev/null || true
}

# One GET on a loopback port without starting a process; the whole reply
# goes to stdout.
http_get() {  # port target
  { printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$2" >&3; cat <&3; } \
    3<>"/dev/tcp/127.0.0.1/$1"
} 2>/dev/null

# Sets status_line to the first line of the reply; fails when nothing listens.
http_status() {  # port target
  { printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$2" >&3; read -r status_line <&3; } \
    3<>"/dev/tcp/127.0.0.1/$1"
} 2>/dev/null

# Runs a command on the given CPUs (a taskset list), or anywhere when none
# are given; taskset execs the command, so $! is still its pid.
pinned() {  # cpus command...
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
exec_pinned() {  # cpus command...: the same, in place of the shell
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then exec taskset -c "$cpus" "$@"; else exec "$@"; fi
}

port_free() { ! { : 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null; }

status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }  # pid field

proc_ticks() {  # pid... -> user+system clock ticks used so far
  local total=0 pid fields
  for pid; do
    read -r -a fields <"/proc/$pid/stat"
    total=$((total + fields[13] + fields[14]))
  done
  echo "$total"
}

machine_busy_ticks() {
  local _ user nice system idle iowait irq softirq steal
  read -r _ user nice system idle iowait irq softirq steal _ </proc/stat
  echo $((user + nice + system + irq + softirq + steal))
}

ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

# Runs wrk and appends to the results: label conns req/s p50_us p99_us
# non2xx socket_errors server_us_per_request server% wrk% other%. CPU is in %
# of one core over the run; "other" is everything else the machine ran.
run_wrk() {  # label port conns "server pids" mode args...
  local label=$1 port=$2 conns=$3 pids=$4
  shift 4
  say "  $label, $conns connection(s)"
  local out=$work/wrk.out times=$work/wrk.time
  local server_before busy_before started
  server_before=$(proc_ticks $pids)
  busy_before=$(machine_busy_ticks)
  started=$EPOCHREALTIME
  local TIMEFORMAT='%U %S'
  # wrk needs a connection per thread.
  { time pinned "${client_cpus:-}" wrk -t"$((conns < 2 ? 1 : 2))" -c"$conns" -d"${duration}s" --timeout 10s --latency \
      -s "$bench/requests.lua" "http://127.0.0.1:$port" -- "$@" >"$out" 2>&1; } 2>"$times"
  local elapsed_ms server_ticks busy_ticks result wrk_user wrk_system
  elapsed_ms=$(ms_since "$started")
  server_ticks=$(($(proc_ticks $pids) - server_before))
  busy_ticks=$(($(machine_busy_ticks) - busy_before))
  result=$(awk '$1 == "RESULT" { print $2, $3, $4, $5, $6 }' "$out")
  [ -n "$result" ] || { cat "$out" >&2; exit 1; }
  read -r wrk_user wrk_system <"$times"
  awk -v label="$label" -v conns="$conns" -v result="$result" -v elapsed_ms="$elapsed_ms" \
      -v hz="$clock_ticks" -v server="$server_ticks" -v busy="$busy_ticks" -v wrk="$wrk_user" \
      -v wrk_system="$wrk_system" 'BEGIN {
        split(result, r, " "); elapsed = elapsed_ms / 1000
        server_pct = 100 * server / hz / elapsed; wrk_pct = 100 * (wrk + wrk_system) / elapsed
        other_pct = 100 * busy / hz / elapsed - server_pct - wrk_pct
        printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.0f\t%.0f\t%.0f\t%.0f\n", label, conns, r[1], r[2], r[3], r[4], r[5],
          1e6 * server / hz / (r[1] * elapsed), server_pct, wrk_pct, other_pct < 0 ? 0 : other_pct
      }' >>"$results"
}

# Requests still being answered after wrk has gone (writes waiting for their
# commit) must not land in the next run: wait until the server's CPU time
# stands still.
settle_server() {  # pid...
  local before after tries=0
  after=$(proc_ticks "$@")
  while [ $((tries += 1)) -lt 100 ]; do
    before=$after
    sleep 0.1
    after=$(proc_ticks "$@")
    [ "$after" -eq "$before" ] && return
  done
}
