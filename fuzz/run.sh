#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build-fuzz/) and runs each for a
# bounded time from its seeds in fuzz/corpus/<target>/. What the fuzzer finds
# on the way goes to a temporary folder, never into the repository; a failing
# input is kept in build-fuzz/artifacts/.
#
#   fuzz/run.sh                     every target, 20 seconds each
#   FUZZ_SECONDS=600 fuzz/run.sh    the long run
#   fuzz/run.sh request query       only these targets
#
# Targets run side by side, FUZZ_JOBS (default: the number of cores) at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}
all=(request query record_body settings slash_path windows_path windows_command_line)
targets=("${@:-${all[@]}}")

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNELO_BUILD_FUZZERS=ON -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Also the targets' $TMPDIR: the request target's database commits with every
# POST /record, which memory takes a hundred times faster than a disk.
base=${TMPDIR:-/tmp}
[ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/varnelo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

dictionary() {
  case $1 in
    request) echo "$root/fuzz/request.dict" ;;
    record_body | settings) echo "$root/fuzz/json.dict" ;;
  esac
}

run_target() {
  local target=$1 dir=$work/$1
  mkdir -p "$dir/found"
  local options=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="$dir/")
  local dict
  dict=$(dictionary "$target")
  [ -n "$dict" ] && options+=(-dict="$dict")
  if TMPDIR=$dir "$build/fuzz/fuzz_$target" "${options[@]}" "$dir/found" "$root/fuzz/corpus/$target" \
      >"$dir/log" 2>&1; then
    echo "fuzz $target: held for ${seconds}s: $(grep -o 'DONE .*' "$dir/log" | tr -s ' \t' ' ')"
    return 0
  fi
  mkdir -p "$build/artifacts"
  local kept=()
  for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
    [ -e "$artifact" ] || continue
    cp "$artifact" "$build/artifacts/$target-$(basename "$artifact")"
    kept+=("$build/artifacts/$target-$(basename "$artifact")")
  done
  {
    echo "fuzz $target: FAILED; input kept as ${kept[*]:-(none)}"
    tail -n 80 "$dir/log"
  } >&2
  return 1
}

# A failing target leaves a mark in the work folder, read once all have ended.
for target in "${targets[@]}"; do
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (run_target "$target" || touch "$work/$target.failed") &
done
wait
failed=()
for mark in "$work"/*.failed; do
  [ -e "$mark" ] && failed+=("$(basename "$mark" .failed)")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: broken in ${failed[*]}" >&2
  exit 1
fi
