#!/usr/bin/env bash
# Makes a Debian root with debootstrap from the archive apt uses, or reuses
# the one made before with the same suite and packages.
#
#   tools/debian_root.sh SUITE ROOT [PACKAGE,PACKAGE,...]
#
# ROOT is made as minbase with the packages given; a stamp inside it records
# what it was made from, and a root whose stamp differs (or that a killed run
# left half-made) is made again from nothing. Needs root and debootstrap.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: debian_root.sh SUITE ROOT [PACKAGES]" >&2
  exit 2
fi
suite=$1
root=$2
packages=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
mirror=$("$here/debian_mirror.sh")
stamp="$root/.quenvar-debian-root"
wanted="suite=$suite include=$packages"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
rm -rf --one-file-system "$root"
mkdir -p "$(dirname "$root")"
include=()
[ -n "$packages" ] && include=("--include=$packages")
partial="$root.partial"
rm -rf --one-file-system "$partial"
debootstrap --variant=minbase "${include[@]}" "$suite" "$partial" "$mirror" >"$partial.log" 2>&1 || {
  echo "debian_root.sh: debootstrap of $suite failed; its log:" >&2
  tail -n 40 "$partial.log" >&2
  exit 1
}
rm -f "$partial.log"
printf '%s\n' "$wanted" >"$partial/.quenvar-debian-root"
mv "$partial" "$root"
