#!/usr/bin/env bash
# Checks tools/debian_sysroot.sh:
#   debian_sysroot_test.sh SOURCE_DIR
# - the sysroot that package_build.sh made in the tests' cache folder
#   (tools/test_cache.sh) holds no absolute link, and its loader link leads
#   to the loader inside it;
# - a manifest that pins other bytes for a package than the archive has is
#   refused, and leaves no sysroot behind.
set -euo pipefail
source_dir=$1
cache=$("$(dirname "$0")/test_cache.sh")
sysroot=$cache/sysroot-bullseye

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -f "$sysroot/.quenvar-sysroot" ] || fail "no sysroot at $sysroot (package.build makes it)"
absolute=$(find "$sysroot" -type l -lname '/*' | head -n 5)
[ -z "$absolute" ] || fail "absolute links in the sysroot: $absolute"
loader=$(readlink -f "$sysroot/lib64/ld-linux-x86-64.so.2")
[[ $loader == "$(readlink -f "$sysroot")"/lib/x86_64-linux-gnu/ld-* ]] && [ -x "$loader" ] ||
  fail "the sysroot's loader link leads to $loader"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The smallest package of the manifest, with the first digit of its SHA-256
# changed.
manifest=$source_dir/cmake/debian_sysroot.manifest
grep -E '^(suite|keyrings) ' "$manifest" >"$scratch/other.manifest"
grep -E '^package libgcc-s1 ' "$manifest" |
  awk '{ first = substr($4, 1, 1); $4 = (first == "0" ? "1" : "0") substr($4, 2); print }' \
    >>"$scratch/other.manifest"
grep -q '^package libgcc-s1 ' "$scratch/other.manifest" || fail "no libgcc-s1 in $manifest"
status=0
bash "$source_dir/tools/debian_sysroot.sh" "$scratch/other.manifest" "$scratch/sysroot" \
  2>"$scratch/err.txt" || status=$?
[ "$status" = 1 ] || fail "a wrong SHA-256 gave status $status: $(cat "$scratch/err.txt")"
grep -q 'libgcc-s1_.*the manifest pins' "$scratch/err.txt" || fail "refused saying: $(cat "$scratch/err.txt")"
[ ! -e "$scratch/sysroot" ] && [ ! -e "$scratch/sysroot.partial" ] ||
  fail "a refused manifest left $(ls -d "$scratch"/sysroot*)"
echo "debian sysroot: relative links, its own loader, other bytes refused"
