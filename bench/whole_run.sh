#!/usr/bin/env bash
# Times whole runs on generated lists and prints, side by side and measured
# in the same run: Quenvar; an awk one-liner that writes the same bytes
# (checked with cmp); and cat of the list to a file, the floor for moving
# the bytes at all. Each time is the best of REPEAT runs (default 3). Peak
# resident memory comes from GNU time.
#
#   bash bench/whole_run.sh [--smoke] [LINES ...]   (default 100000 1000000 10000000)
#
# The full run exits 1 when a target is missed: Quenvar at most a fifth of
# awk's time and at most 3 times cat's, growth from 10^6 to 10^7 lines at
# most 11 times, peak memory at most 2.5 times the list plus 8 MiB.
# --smoke only checks that every run works and writes the right bytes; it
# judges no time.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=no
if [ "${1:-}" = --smoke ]; then
  smoke=yes
  shift
fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 10000000)
repeat="${REPEAT:-3}"
program="$PWD/build/bench/Quenvar"
for tool in "$program" /usr/bin/time mawk cmp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$PWD/build/bench/whole-run"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The awk program that writes the PAC file Quenvar writes for a list
# without a common file.
awk_program='BEGIN { printf "function FindProxyForURL(url, host)\r\n{\r\n return \"" }
  { gsub(/\r/, "") } $0 != "" { printf "PROXY %s; ", $0 }
  END { printf "\";\r\n}" }'

# Runs a command REPEAT times with its standard output in file $1 and prints
# its best wall time in seconds; the last run's peak RSS in KiB goes to $2.
best_time() {
  local out="$1" rss="$2" best="" start end
  shift 2
  for _ in $(seq "$repeat"); do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$rss" "$@" >"$out"
    end=$(date +%s%N)
    if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

failed=no
declare -A quenvar_time
printf '%10s %9s %10s %10s %10s %9s %9s %9s %12s\n' lines list_MiB quenvar_s awk_s cat_s \
  awk/quen quen/cat rss_MiB rss/budget
for lines in "${sizes[@]}"; do
  mawk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++)
      printf "10.%d.%d.%d:%d\r\n", int(i / 65536) % 256, int(i / 256) % 256, i % 256, 1024 + i % 60000 }' \
    >list.txt
  cat list.txt >/dev/null  # into the page cache for every contender alike
  list_bytes=$(stat -c %s list.txt)
  t_cat=$(best_time cat.out cat.rss cat list.txt)
  t_awk=$(best_time awk.pac awk.rss mawk "$awk_program" list.txt)
  t_quen=$(best_time quenvar.out quenvar.rss "$program" list.txt quenvar.pac)
  if ! printf '\nOK\n' | cmp -s - quenvar.out; then
    echo "bench: Quenvar did not report OK for $lines lines" >&2
    failed=yes
  fi
  if ! cmp -s quenvar.pac awk.pac; then
    echo "bench: Quenvar and awk wrote different bytes for $lines lines" >&2
    failed=yes
  fi
  rss_kib=$(cat quenvar.rss)
  quenvar_time[$lines]=$t_quen
  read -r list_mib awk_ratio cat_ratio rss_mib rss_share < <(awk -v b="$list_bytes" \
    -v q="$t_quen" -v a="$t_awk" -v c="$t_cat" -v r="$rss_kib" 'BEGIN {
      budget = 2.5 * b + 8 * 1048576
      printf "%.1f %.1f %.2f %.1f %.2f\n", b / 1048576, a / q, q / c, r / 1024, r * 1024 / budget }')
  printf '%10s %9s %10s %10s %10s %9s %9s %9s %12s\n' "$lines" "$list_mib" "$t_quen" "$t_awk" \
    "$t_cat" "$awk_ratio" "$cat_ratio" "$rss_mib" "$rss_share"
  if [ "$smoke" = no ]; then
    awk -v x="$awk_ratio" 'BEGIN { exit !(x >= 5) }' || { echo "  missed: awk/quen below 5"; failed=yes; }
    awk -v x="$cat_ratio" 'BEGIN { exit !(x <= 3) }' || { echo "  missed: quen/cat above 3"; failed=yes; }
    awk -v x="$rss_share" 'BEGIN { exit !(x <= 1) }' || { echo "  missed: memory above budget"; failed=yes; }
  fi
  rm -f list.txt awk.pac quenvar.pac cat.out
done

if [ -n "${quenvar_time[1000000]:-}" ] && [ -n "${quenvar_time[10000000]:-}" ]; then
  growth=$(awk -v a="${quenvar_time[1000000]}" -v b="${quenvar_time[10000000]}" \
    'BEGIN { printf "%.1f", b / a }')
  echo "growth from 10^6 to 10^7 lines: ${growth} times"
  if [ "$smoke" = no ]; then
    awk -v x="$growth" 'BEGIN { exit !(x <= 11) }' || { echo "  missed: growth above 11"; failed=yes; }
  fi
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
[ "$failed" = no ]
