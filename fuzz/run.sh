#!/bin/sh
# Runs every harness of a fuzz build for a given time from its committed seed corpus.
# Usage: fuzz/run.sh <build folder> <seconds per harness> [harnesses at once] [harness...]
# New inputs go to <build>/fuzz-corpus/<harness> (the committed seeds stay as they are);
# a finding is written to <build>/fuzz-artifacts/ and makes the script fail.
set -u
build=$1
seconds=$2
parallel=${3:-1}
shift 3 2>/dev/null || shift $#
here=$(cd "$(dirname "$0")" && pwd)
names=${*:-$(cd "$build/fuzz" && ls fuzz_* 2>/dev/null | sed 's/^fuzz_//')}
[ -n "$names" ] || { echo "no harness in $build/fuzz"; exit 1; }
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

run_one() {
  name=$1
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "fuzz_$name: $seconds s"
  # -rss_limit_mb bounds a run; -timeout flags an input that takes more than 10 s.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
    -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
    "$corpus" "$here/corpus/$name" >"$build/fuzz-logs/$name.log" 2>&1
  status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' \
    "$build/fuzz-logs/$name.log" | sed "s/^/  $name: /"
  if [ $status -ne 0 ]; then
    echo "fuzz_$name FAILED (log: $build/fuzz-logs/$name.log)"
    tail -n 40 "$build/fuzz-logs/$name.log"
  fi
  return $status
}

failed=0
running=0
pids=""
for name in $names; do
  run_one "$name" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    for p in $pids; do wait "$p" || failed=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || failed=1; done
[ $failed -eq 0 ] && echo "fuzz: every harness ran without a finding"
exit $failed
