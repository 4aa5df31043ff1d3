#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 20), starting from the
# seed corpus in fuzz/corpus/TARGET. New inputs and any crash, hang or
# broken property go to a temporary folder, named on failure; the committed
# seeds are never changed. Needs a build of the fuzz preset.
#   bash fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
work="$(mktemp -d /tmp/quenvar-fuzz-run.XXXXXX)"
failed=no
for target in reader assembly names; do
  program="build/fuzz/fuzz/${target}_fuzzer"
  if [ ! -x "$program" ]; then
    echo "fuzz: $program is missing (build the fuzz preset first)" >&2
    exit 1
  fi
  mkdir -p "$work/$target"
  echo "fuzz: $target for ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/$target/" "$work/$target" "fuzz/corpus/$target" \
      >"$work/$target.log" 2>&1; then
    tail -n 30 "$work/$target.log" >&2
    echo "fuzz: $target FAILED; the input and the log are in $work" >&2
    failed=yes
  else
    grep -E 'stat::number_of_executed_units' "$work/$target.log" || true
  fi
done
if [ "$failed" = yes ]; then exit 1; fi
rm -rf "$work"
