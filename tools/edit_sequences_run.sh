#!/bin/sh
# Runs the edit sequences that tools/edit_sequences.sh made, in the system
# whose watch publishes them:
#   edit_sequences_run.sh DIR FOLDER PAC
# writes each sequence's steps into FOLDER (the list's), pausing as they
# say, and after its last write waits up to 2 s for PAC to hold the bytes
# of its expected.pac. Prints "NNN MS" for each sequence, the milliseconds
# from the end of its last write until PAC held them; stops at the first
# sequence that PAC did not reach in time, printing "NNN lost" and what PAC
# held, and exits with 1. POSIX sh, for the booted system's dash.
set -eu
dir=$1
folder=$2
pac=$3

now_ms() {
  echo $(($(date +%s%N) / 1000000))
}

# Writes file $3 as $2 in FOLDER the way $1 says.
write() {
  case $1 in
    inplace)
      cat "$3" >"$folder/$2"
      ;;
    rename)
      cat "$3" >"$folder/.$2.new"
      mv "$folder/.$2.new" "$folder/$2"
      ;;
    slow)
      half=$(($(wc -c <"$3") / 2))
      {
        head -c "$half" "$3"
        sleep 1
        tail -c "+$((half + 1))" "$3"
      } >"$folder/$2"
      ;;
    remove)
      rm "$folder/$2"
      ;;
    *)
      echo "no such writer: $1" >&2
      exit 2
      ;;
  esac
}

for sequence in "$dir"/*/; do
  name=$(basename "$sequence")
  while read -r writer file content gap; do
    write "$writer" "$file" "$sequence$content"
    if [ "$gap" -gt 0 ]; then
      sleep "$((gap / 1000)).$(printf '%03d' $((gap % 1000)))"
    fi
  done <"$sequence/steps"
  last=$(now_ms)
  until cmp -s "$pac" "$sequence/expected.pac"; do
    if [ $(($(now_ms) - last)) -ge 2000 ]; then
      echo "$name lost"
      cat "$pac"
      exit 1
    fi
    sleep 0.02
  done
  echo "$name $(($(now_ms) - last))"
done
