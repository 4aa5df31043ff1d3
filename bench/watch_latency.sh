#!/usr/bin/env bash
# Times quenvar-publish --watch from the close of a changed list to the new
# PAC file in its place (bench/watch_latency.cc), for a 3-line list and a
# list of 40,000 lines (a PAC file of 0.94 MiB, just under the 1 MiB that
# the check allows), with pactester on PATH and without it, at each settle
# time of SETTLES (default "0 200": 0 leaves the program's own work, 200 ms
# is the default). Each series is REPEAT publishes (default 200) of two
# lists in turn, written in place; it prints their median and 99th
# percentile, the lowest and the highest, in milliseconds. Every publish is
# checked against the converter's bytes, and what the watch printed against
# what it may print (nothing with pactester, its one-line note without).
#
#   bash bench/watch_latency.sh [--smoke]
#
# --smoke: REPEAT 5 and SETTLES 0 unless they are set; it checks that every
# publish comes and holds the right bytes, and judges no figure.
set -euo pipefail
cd "$(dirname "$0")/.."

repeat="${REPEAT:-200}"
settles="${SETTLES:-0 200}"
if [ "${1:-}" = --smoke ]; then
  repeat="${REPEAT:-5}"
  settles="${SETTLES:-0}"
fi
build="$PWD/build/bench"
converter="$build/Quenvar"
publisher="$build/quenvar-publish"
timer="$build/bench/quenvar_watch_latency"
for tool in "$converter" "$publisher" "$timer" mawk; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
pactester=$(command -v pactester) ||
  { echo "bench: pactester is missing (Debian package libpacparser1)" >&2; exit 1; }

work="$build/watch-latency"
rm -rf "$work"
mkdir -p "$work/in" "$work/www" "$work/checker" "$work/no-checker"
ln -s "$pactester" "$work/checker/pactester"
cd "$work"

# Writes LINES proxies 10.a.b.c:port with CR LF ends into FILE, numbered
# from FIRST, and what the converter makes of them into the .pac beside it.
make_list() {
  local lines="$1" first="$2" file="$3"
  mawk -v n="$lines" -v first="$first" 'BEGIN { for (i = first; i < first + n; i++)
      printf "10.%d.%d.%d:%d\r\n", int(i / 65536) % 256, int(i / 256) % 256, i % 256, 1024 + i % 60000 }' \
    >"$file"
  if ! printf '\nOK\n' | cmp -s - <("$converter" "$file" "${file%.txt}.pac"); then
    echo "bench: the converter did not convert $file" >&2
    exit 1
  fi
}

failed=no
printf '%7s %9s %9s %9s %9s %9s %9s %9s\n' lines pac_bytes pactester settle_ms median_ms p99_ms \
  min_ms max_ms
for lines in 3 40000; do
  make_list "$lines" 0 first.txt
  make_list "$lines" 1 second.txt
  pac_bytes=$(stat -c %s first.pac)
  for checker in checker no-checker; do
    for settle in $settles; do
      if ! figures=$("$timer" "$repeat" "$work" -- env PATH="$work/$checker" "$publisher" \
        --watch --settle="$settle" in/list.txt www/proxy.pac); then
        echo "bench: the series failed ($lines lines, $checker, settle $settle ms)" >&2
        failed=yes
        continue
      fi
      # Without pactester, each publish notes that it went out unchecked.
      if grep -v -F 'pactester not found' watch.log | grep -q . ||
        { [ "$checker" = checker ] && [ -s watch.log ]; }; then
        echo "bench: the watch printed what it should not have:" >&2
        cat watch.log >&2
        failed=yes
      fi
      read -r median p99 low high <<<"$figures"
      printf '%7s %9s %9s %9s %9s %9s %9s %9s\n' "$lines" "$pac_bytes" \
        "$([ "$checker" = checker ] && echo yes || echo no)" "$settle" "$median" "$p99" "$low" "$high"
    done
  done
done
echo "$repeat publishes a series; machine: $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(df -T . | awk 'NR == 2 { print $2 }')"
[ "$failed" = no ]
