#!/usr/bin/env bash
# Makes edit sequences of a proxy list and its common.txt for
# tools/edit_sequences_run.sh, with the PAC file that each leaves behind:
#   edit_sequences.sh COUNT SEED QUENVAR DIR
# DIR/NNN/ (001, 002, ...) holds, for sequence NNN, the file "steps", one
# write a line:
#   WRITER NAME CONTENT GAP_MS
# WRITER is "inplace" (written over where it is), "rename" (written beside
# it, then moved over it), "slow" (written in two halves a second apart, the
# file open all the while) or "remove"; NAME is proxies.txt or common.txt;
# CONTENT names the file in NNN/ that it writes ("-" for a removal); GAP_MS
# is the pause before the next write, 0 to 300 ms. NNN/expected.pac is what
# QUENVAR (the converter) makes of the list and common.txt as the last write
# leaves them. Sequences follow each other: the first writes both files, and
# each later one starts from where the one before ended. Every write brings
# text that no earlier one did, so a lost last write leaves another
# document. SEED makes the same sequences again.
set -euo pipefail
count=$1
RANDOM=$2
quenvar=$3
out=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Numbers the proxies and host names, so that no two writes bring the same
# text.
serial=0

# Writes a list of one to four proxies to $1, with LF or CR LF line ends.
new_list() {
  local file=$1 proxies=$((RANDOM % 4 + 1)) end=$'\n'
  ((RANDOM % 3 != 0)) || end=$'\r\n'
  : >"$file"
  for ((proxy = 0; proxy < proxies; proxy++)); do
    serial=$((serial + 1))
    printf '192.0.2.%d:%d%s' $((serial % 254 + 1)) $((1024 + serial)) "$end" >>"$file"
  done
}

# Writes to $1 a common text with a DIRECT rule for a domain of its own.
new_common() {
  serial=$((serial + 1))
  printf '\r\n if (dnsDomainIs(host, ".edit%d.example")) return "DIRECT";\r\n' "$serial" >"$1"
}

# Sets kind to a writer, as often as editors, copies and slow uploads come.
# (Not in a subshell, which would draw from a RANDOM seeded anew.)
pick_writer() {
  case $((RANDOM % 6)) in
    0 | 1 | 2) kind=inplace ;;
    3 | 4) kind=rename ;;
    *) kind=slow ;;
  esac
}

# The state that the writes so far leave: the contents' files ("" while
# unknown; "-" for no common.txt).
list_now=""
common_now=""
mkdir -p "$out"
for ((sequence = 1; sequence <= count; sequence++)); do
  folder=$(printf '%s/%03d' "$out" "$sequence")
  mkdir "$folder"
  writes=$((RANDOM % 4 + 2))
  for ((step = 1; step <= writes; step++)); do
    gap=$((RANDOM % 301))
    ((step < writes)) || gap=0
    # The first sequence writes the list first and common.txt second.
    if [ -z "$list_now" ] || { [ -n "$common_now" ] && ((RANDOM % 2 == 0)); }; then
      new_list "$folder/list$step"
      list_now=$folder/list$step
      pick_writer
      echo "$kind proxies.txt list$step $gap"
    elif [ "$common_now" != - ] && [ -n "$common_now" ] && ((RANDOM % 4 == 0)); then
      common_now=-
      echo "remove common.txt - $gap"
    else
      new_common "$folder/common$step"
      common_now=$folder/common$step
      pick_writer
      echo "$kind common.txt common$step $gap"
    fi
  done >"$folder/steps"
  [ -n "$common_now" ] || fail "sequence $sequence leaves common.txt unknown"
  mkdir "$folder/state"
  cp "$list_now" "$folder/state/proxies.txt"
  [ "$common_now" = - ] || cp "$common_now" "$folder/state/common.txt"
  said=$(cd "$folder/state" && "$quenvar" proxies.txt ../expected.pac && printf x)
  [ "$said" = $'\nOK\nx' ] || fail "the converter said for sequence $sequence: $said"
  rm -r "$folder/state"
done
