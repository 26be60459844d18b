#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (address and undefined-behaviour
# sanitizers, unit-only libraries) in build-fuzz/ and runs each for a bounded time,
# several at once. Fails when a target finds a crash, a leak, a time-out or an
# out-of-memory input; the input is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh [target...]      all targets, or only the ones named
#
# Environment: FUZZ_SECONDS (per target, default 15), FUZZ_JOBS (targets at once,
# default half the processors), FUZZ_RSS_MB (default 2048), FUZZ_TIMEOUT (seconds per
# input, default 10), FUZZ_KEEP=1 keeps each run's new inputs in build-fuzz/corpus/<name>/
# (copy the interesting ones to fuzz/corpus/<name>/ by hand).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-15}"
jobs="${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
rss="${FUZZ_RSS_MB:-2048}"
timeout="${FUZZ_TIMEOUT:-10}"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLM_FUZZ=ON -DLM_UNIT_ONLY=ON -DLM_BUILD_TESTS=OFF -DLM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j"$jobs"

mkdir -p "$build/findings" "$build/logs"
selected=("$@")
run_one() {  # name binary corpus
  local name="$1" bin="$2" seeds="$3"
  local work="$build/corpus/$name"
  [ "${FUZZ_KEEP:-}" = 1 ] || rm -rf "$work"
  mkdir -p "$work"
  local dict=()
  [ -f "$root/fuzz/dict/$name.dict" ] && dict=(-dict="$root/fuzz/dict/$name.dict")
  if "$bin" "$work" "$seeds" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb="$rss" \
       -timeout="$timeout" -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
       >"$build/logs/$name.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $name: FAILED, see $build/logs/$name.log and $build/findings/"
    tail -n 40 "$build/logs/$name.log"
    return 1
  fi
}

rm -f "$build"/logs/*.failed
while read -r name bin seeds; do
  [ -n "$name" ] || continue
  if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " == *" $name "* ]]; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (run_one "$name" "$bin" "$seeds" || touch "$build/logs/$name.failed") &
done <"$build/fuzz/targets.txt"
wait
if compgen -G "$build/logs/*.failed" >/dev/null; then
  echo "fuzz: findings in $(cd "$build/logs" && echo *.failed | sed 's/\.failed//g')" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding"
