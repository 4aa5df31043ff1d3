#!/usr/bin/env bash
# Times what quenvar-publish's check with pactester costs, side by side in
# one run, on a list of ENTRIES proxies `10.a.b.c:port` (default 40,000,
# whose PAC file is some 955 KB, near the 1 MiB that Chromium loads):
#   - quenvar-publish --no-check: converting and publishing alone;
#   - quenvar-publish with the check, with pactester on PATH;
#   - one run of pactester on the same document, for one URL.
# Each time is the best of REPEAT runs (default 5), taken by
# bench/time_runs.cc, with the PAC file removed before each run so that
# every run writes a new one, and the disk synced before each series. It
# prints the times and checked / (unchecked + one pactester run): the check
# asks pactester for every checked URL in one run, so a checked publish
# should cost little more than converting and one pactester run.
#
#   bash bench/check_cost.sh [--smoke] [ENTRIES]
#
# The full run exits 1 when checked / (unchecked + one pactester run) is
# above 1.5. --smoke checks only that the runs work and publish the
# converter's bytes; it judges no target.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=no
if [ "${1:-}" = --smoke ]; then
  smoke=yes
  shift
fi
entries="${1:-40000}"
repeat="${REPEAT:-5}"
build="$PWD/build/bench"
publisher="$build/quenvar-publish"
converter="$build/Quenvar"
timer="$build/bench/quenvar_time_runs"
pactester=/usr/bin/pactester
for tool in "$publisher" "$converter" "$timer" "$pactester" mawk cmp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$build/check-cost"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

mawk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++)
    printf "10.%d.%d.%d:%d\n", int(i / 65536) % 256, int(i / 256) % 256, i % 256, 1024 + i % 60000 }' \
  >list.txt
# The converter's own document: what every publish must put in place.
"$converter" list.txt direct.pac >/dev/null

# Times `COMMAND...` REPEAT times, removing FRESH before each run; sets
# `seconds`.
time_runs() {
  local fresh="$1"
  shift
  local figures
  sync
  if [ -n "$fresh" ]; then
    figures=$("$timer" "$repeat" run.out --fresh "$fresh" -- "$@")
  else
    figures=$("$timer" "$repeat" run.out -- "$@")
  fi
  read -r seconds _ <<<"$figures"
}

failed=no
# Fails the run unless the publish printed nothing and wrote the converter's
# bytes.
check_published() {
  local what="$1"
  if [ -s run.out ]; then
    echo "bench: quenvar-publish printed something ($what)" >&2
    failed=yes
  fi
  if ! cmp -s proxy.pac direct.pac; then
    echo "bench: quenvar-publish did not publish the converter's bytes ($what)" >&2
    failed=yes
  fi
}

# PATH holds the machine's pactester alone, in a folder that passes the
# folder rule.
time_runs proxy.pac env PATH=/usr/bin "$publisher" --no-check list.txt proxy.pac
t_unchecked=$seconds
check_published "--no-check"
time_runs proxy.pac env PATH=/usr/bin "$publisher" list.txt proxy.pac
t_checked=$seconds
check_published "checked"
time_runs "" "$pactester" -p direct.pac -u http://example.com/ -c 127.0.0.1
t_pactester=$seconds
if ! grep -q '^PROXY 10.0.0.0:1024; ' run.out; then
  echo "bench: pactester did not answer the list's proxies" >&2
  failed=yes
fi

document_kb=$(($(stat -c %s direct.pac) / 1000))
read -r over_both over_unchecked < <(awk -v c="$t_checked" -v u="$t_unchecked" \
  -v p="$t_pactester" 'BEGIN { printf "%.2f %.2f\n", c / (u + p), c / u }')
printf '%8s %12s %12s %10s %12s %15s %12s\n' entries document_KB unchecked_s checked_s \
  pactester_s 'checked/(u+p)' checked/u
printf '%8s %12s %12.4f %10.4f %12.4f %15s %12s\n' "$entries" "$document_kb" "$t_unchecked" \
  "$t_checked" "$t_pactester" "$over_both" "$over_unchecked"
if [ "$smoke" = no ] && ! awk "BEGIN { exit !($over_both <= 1.5) }"; then
  echo "  missed: a checked publish takes more than 1.5 times converting plus one pactester run"
  failed=yes
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(df -T . | awk 'NR == 2 { print $2 }')"
[ "$failed" = no ]
