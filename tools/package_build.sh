#!/usr/bin/env bash
# Makes the .deb and the .rpm for the package tests, as the package workflow
# makes them, in a build tree of their own, and unpacks each beside them:
#   package_build.sh SOURCE_DIR TREE
# TREE gets the package preset's build (clang against the Debian 11 sysroot),
# the packages, and deb-root/ and rpm-root/, what each package holds. The
# sysroot is kept in the tests' cache folder (tools/test_cache.sh), so that
# other builds reuse it.
set -euo pipefail
source_dir=$1
tree=$2
cache=$("$(dirname "$0")/test_cache.sh")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

log=$tree.log
mkdir -p "$tree"
{
  cmake -S "$source_dir" -B "$tree" --preset package -DQUENVAR_SYSROOT="$cache/sysroot-bullseye" &&
    cmake --build "$tree" -j2 &&
    (cd "$tree" && rm -f ./*.deb ./*.rpm && cpack -G "DEB;RPM")
} >"$log" 2>&1 || fail "package build: $(tail -n 30 "$log")"

debs=("$tree"/quenvar_*_amd64.deb)
rpms=("$tree"/quenvar-*.x86_64.rpm)
[ -f "${debs[0]}" ] && [ -f "${rpms[0]}" ] || fail "no .deb and .rpm in $tree"
rm -rf "$tree/deb-root" "$tree/rpm-root"
dpkg-deb -x "${debs[0]}" "$tree/deb-root"
mkdir "$tree/rpm-root"
(cd "$tree/rpm-root" && rpm2cpio "${rpms[0]}" | cpio -idm --quiet) || fail "unpacking ${rpms[0]}"
echo "packages made in $tree: $(basename "${debs[0]}") $(basename "${rpms[0]}")"
