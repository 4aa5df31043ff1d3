#!/usr/bin/env bash
# Times whole runs on generated lists and prints, side by side and measured
# in the same run:
#   - Quenvar writing a new PAC file, and overwriting the one it wrote before
#     (as a user regenerating it does);
#   - an awk one-liner that writes the same bytes (checked with cmp);
#   - cat of the list to a file;
#   - bench/floor_copy.cc: the whole list read into memory, then 1.3 times
#     its size written from one 1 MiB block, the least a run can do that
#     reads the whole list before it writes;
# then a 3-line list against cat, and Quenvar's peak resident memory. Each
# time is the best of REPEAT runs (default 5; SMALL_REPEAT, default 300, for
# the 3-line list), taken by bench/time_runs.cc, with the disk synced before
# each series. The floor program and the new file are timed in PAIRS
# alternating series (default 3), as other work on the machine comes and
# goes: their times are the best of all pairs, and new/floor is the median
# of the pairs' ratios.
#
#   bash bench/whole_run.sh [--smoke] [LINES ...]   (default 100000 1000000 10000000)
#
# The full run exits 1 when a target is missed:
#   - overwriting, at 10^6 lines: at most 0.2 of awk's time;
#   - a new file, at 10^6 and 10^7 lines: at most 1.25 times the floor
#     program's time;
#   - growth from 10^6 to 10^7 lines, both ways of writing: at most 11 times,
#     and at most 1.1 times the floor program's growth;
#   - peak memory at every size: at most 1.2 times the list plus 8 MiB;
#   - the 3-line list: at most 1.0 times cat's time.
# --smoke only checks that every run works and writes the right bytes; it
# judges no target.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=no
if [ "${1:-}" = --smoke ]; then
  smoke=yes
  shift
fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 10000000)
repeat="${REPEAT:-5}"
pairs="${PAIRS:-3}"
small_repeat="${SMALL_REPEAT:-300}"
build="$PWD/build/bench"
program="$build/Quenvar"
timer="$build/bench/quenvar_time_runs"
floor="$build/bench/quenvar_floor_copy"
for tool in "$program" "$timer" "$floor" mawk cat cmp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$build/whole-run"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The awk program that writes the PAC file Quenvar writes for a list
# without a common file.
awk_program='BEGIN { printf "function FindProxyForURL(url, host)\r\n{\r\n return \"" }
  { gsub(/\r/, "") } $0 != "" { printf "PROXY %s; ", $0 }
  END { printf "\";\r\n}" }'

failed=no
# Prints a missed target and marks the run failed; in a smoke run, nothing.
judge() {
  local ok="$1" message="$2"
  [ "$smoke" = no ] || return 0
  awk "BEGIN { exit !($ok) }" || { echo "  missed: $message"; failed=yes; }
}

# Fails the run unless Quenvar said OK and wrote what awk wrote.
check_run() {
  local console="$1" pac="$2" what="$3"
  if ! printf '\nOK\n' | cmp -s - "$console"; then
    echo "bench: Quenvar did not report OK ($what)" >&2
    failed=yes
  fi
  if ! cmp -s "$pac" awk.pac; then
    echo "bench: Quenvar and awk wrote different bytes ($what)" >&2
    failed=yes
  fi
}

# Times `COMMAND...` RUNS times with its output in OUT; sets `seconds` and
# `peak_kib`. With FRESH not empty, that file is removed before each run.
# The disk is synced first, so that no series pays for the write-out of the
# one before it.
time_runs() {
  local runs="$1" out="$2" fresh="$3"
  shift 3
  local figures
  sync
  if [ -n "$fresh" ]; then
    figures=$("$timer" "$runs" "$out" --fresh "$fresh" -- "$@")
  else
    figures=$("$timer" "$runs" "$out" -- "$@")
  fi
  read -r seconds peak_kib <<<"$figures"
}

declare -A new_s over_s floor_s
printf '%9s %8s %9s %9s %9s %9s %9s %9s %9s %9s %8s %9s %10s\n' lines list_MiB new_s over_s \
  awk_s cat_s floor_s new/floor over/awk over/cat rss_MiB rss/list rss/budget
for lines in "${sizes[@]}"; do
  mawk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++)
      printf "10.%d.%d.%d:%d\r\n", int(i / 65536) % 256, int(i / 256) % 256, i % 256, 1024 + i % 60000 }' \
    >list.txt
  list_bytes=$(stat -c %s list.txt)
  time_runs "$repeat" cat.out "" cat list.txt; t_cat=$seconds
  time_runs "$repeat" awk.pac "" mawk "$awk_program" list.txt; t_awk=$seconds
  pair_ratios=()
  t_floor=
  t_new=
  peak=0
  for _ in $(seq "$pairs"); do
    time_runs "$repeat" floor.out "" "$floor" list.txt floor.pac; pair_floor=$seconds
    time_runs "$repeat" new.out new.pac "$program" list.txt new.pac; pair_new=$seconds
    [ "$peak_kib" -le "$peak" ] || peak=$peak_kib
    pair_ratios+=("$(awk -v n="$pair_new" -v f="$pair_floor" 'BEGIN { print n / f }')")
    t_floor=$(awk -v a="${t_floor:-$pair_floor}" -v b="$pair_floor" 'BEGIN { print (a < b ? a : b) }')
    t_new=$(awk -v a="${t_new:-$pair_new}" -v b="$pair_new" 'BEGIN { print (a < b ? a : b) }')
  done
  new_floor=$(printf '%s\n' "${pair_ratios[@]}" | sort -g |
    awk '{ r[NR] = $1 } END { printf "%.2f", r[int((NR + 1) / 2)] }')
  time_runs "$repeat" over.out "" "$program" list.txt over.pac; t_over=$seconds
  [ "$peak_kib" -le "$peak" ] || peak=$peak_kib
  check_run new.out new.pac "$lines lines, new file"
  check_run over.out over.pac "$lines lines, overwriting"
  if ! cmp -s cat.out list.txt; then echo "bench: cat did not copy the list" >&2; failed=yes; fi
  new_s[$lines]=$t_new
  over_s[$lines]=$t_over
  floor_s[$lines]=$t_floor
  read -r list_mib over_awk over_cat rss_mib rss_list rss_share < <(awk -v b="$list_bytes" \
    -v o="$t_over" -v a="$t_awk" -v c="$t_cat" -v r="$peak" 'BEGIN {
      budget = 1.2 * b + 8 * 1048576
      printf "%.1f %.3f %.2f %.1f %.2f %.2f\n", b / 1048576, o / a, o / c, r / 1024, r * 1024 / b,
        r * 1024 / budget }')
  printf '%9s %8s %9.4f %9.4f %9.4f %9.4f %9.4f %9s %9s %9s %8s %9s %10s\n' "$lines" "$list_mib" \
    "$t_new" "$t_over" "$t_awk" "$t_cat" "$t_floor" "$new_floor" "$over_awk" "$over_cat" \
    "$rss_mib" "$rss_list" "$rss_share"
  if [ "$lines" = 1000000 ]; then
    judge "$over_awk <= 0.2" "overwriting at 10^6 lines takes more than 0.2 of awk's time"
  fi
  if [ "$lines" = 1000000 ] || [ "$lines" = 10000000 ]; then
    judge "$new_floor <= 1.25" "a new file at $lines lines takes more than 1.25 times the floor's time"
  fi
  judge "$rss_share <= 1" "peak memory above 1.2 times the list plus 8 MiB"
  rm -f list.txt cat.out awk.pac floor.pac new.pac over.pac
done

if [ -n "${over_s[1000000]:-}" ] && [ -n "${over_s[10000000]:-}" ]; then
  read -r g_new g_over g_floor < <(awk -v n6="${new_s[1000000]}" -v n7="${new_s[10000000]}" \
    -v o6="${over_s[1000000]}" -v o7="${over_s[10000000]}" \
    -v f6="${floor_s[1000000]}" -v f7="${floor_s[10000000]}" \
    'BEGIN { printf "%.1f %.1f %.1f\n", n7 / n6, o7 / o6, f7 / f6 }')
  echo "growth from 10^6 to 10^7 lines: new file ${g_new}, overwriting ${g_over}, floor ${g_floor}"
  judge "$g_new <= 11" "growth writing a new file above 11"
  judge "$g_over <= 11" "growth overwriting above 11"
  judge "$g_new <= 1.1 * $g_floor" "growth writing a new file above 1.1 times the floor's"
  judge "$g_over <= 1.1 * $g_floor" "growth overwriting above 1.1 times the floor's"
fi

# Start-up: a 3-line list, each written over its own earlier output.
printf '10.0.0.1:80\r\n10.0.0.2:81\r\n10.0.0.3:82\r\n' >list.txt
time_runs "$small_repeat" cat.out "" cat list.txt; t_cat=$seconds
time_runs "$small_repeat" over.out "" "$program" list.txt over.pac; t_over=$seconds
mawk "$awk_program" list.txt >awk.pac
check_run over.out over.pac "3 lines"
small_ratio=$(awk -v o="$t_over" -v c="$t_cat" 'BEGIN { printf "%.2f", o / c }')
printf '3-line list: Quenvar %.2f ms, cat %.2f ms, Quenvar/cat %s\n' \
  "$(awk -v s="$t_over" 'BEGIN { print s * 1000 }')" "$(awk -v s="$t_cat" 'BEGIN { print s * 1000 }')" \
  "$small_ratio"
judge "$small_ratio <= 1.0" "3-line list takes longer than cat"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(df -T . | awk 'NR == 2 { print $2 }')"
[ "$failed" = no ]
