#!/usr/bin/env bash
# Prints the Debian archive this machine's apt already uses (the first URI
# of a source whose path ends in /debian), so that the tests fetch from the
# same registry as apt does and the repository names no host of its own.
set -euo pipefail

mirror_of_sources() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -r "$file" ] || continue
    sed -n 's/^URIs:[[:space:]]*//p' "$file" | tr ' ' '\n'
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$file" ] || continue
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' "$file"
  done
}

mirror=$(mirror_of_sources | grep -m1 -E '/debian/?$' || true)
if [ -z "$mirror" ]; then
  echo "debian_mirror.sh: no Debian archive in apt's sources" >&2
  exit 1
fi
echo "${mirror%/}"
