#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, and fails on any finding.
#   fuzz/run.sh [SECONDS [BUILD_DIR [TARGET...]]]
# SECONDS per target (default $VEX_FUZZ_SECONDS, else 60); BUILD_DIR the fuzz preset's build (default
# build/fuzz); the targets default to all seven.  Each target starts from its committed corpus
# (fuzz/corpus/<target>) and keeps what it learns in BUILD_DIR/fuzz-work/<target>, so a later run goes
# on from there.  An input that makes a target fail is written as BUILD_DIR/fuzz-findings/<target>-*;
# once the fault is mended, copy it into fuzz/corpus/<target>, where CTest replays it from then on.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${VEX_FUZZ_SECONDS:-60}}
build=${2:-build/fuzz}
shift $(($# > 2 ? 2 : $#))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_filters_and_columns fuzz_sql_dialect fuzz_pool_request fuzz_conn_request fuzz_group_loader
    fuzz_plan_differential fuzz_row_batch)
fi

mkdir -p "$build/fuzz-findings"
failed=0
for target in "${targets[@]}"; do
  # The member's row batch is built only where gRPC is.
  if [ "$target" = fuzz_row_batch ] && [ ! -x "$build/fuzz/$target" ]; then
    echo "== $target: not built (no gRPC in this build)"
    continue
  fi
  work="$build/fuzz-work/$target"
  mkdir -p "$work"
  log="$build/fuzz-findings/$target.log"
  echo "== $target for ${seconds}s"
  # -timeout: an input that runs longer than 10 seconds is a finding too (a request must end).
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1
  status=$?
  grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$log" | tr '\n' ' '
  echo
  if [ $status -ne 0 ]; then
    echo "FAIL: $target found a fault (exit $status); the end of its log ($log):"
    tail -n 40 "$log"
    failed=1
  fi
done
exit $failed
