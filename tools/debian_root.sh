#!/usr/bin/env bash
# Makes a Debian root with debootstrap from the archive apt uses, or reuses
# the one made before with the same suite and packages.
#
#   tools/debian_root.sh SUITE ROOT [PACKAGE,PACKAGE,...] ["APT_PACKAGE ..."]
#
# ROOT is made as minbase with the packages given; then, inside it, apt-get
# installs the APT_PACKAGES (words apart) from the sources list that
# debootstrap wrote, without their recommends, resolved as a user's apt-get
# resolves them. A stamp inside it records what it was made from, and a root
# whose stamp differs (or that a killed run left half-made) is made again
# from nothing, under an exclusive lock of ROOT.lock, so that runs at once
# make it once; a caller that uses the root takes a shared lock of ROOT.lock
# after this returns, so that no run remakes it meanwhile. Needs root and
# debootstrap.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: debian_root.sh SUITE ROOT [PACKAGES] [APT_PACKAGES]" >&2
  exit 2
fi
suite=$1
root=$2
packages=${3:-}
read -r -a apt_packages <<<"${4:-}"
here=$(cd "$(dirname "$0")" && pwd)
mirror=$("$here/debian_mirror.sh")
stamp="$root/.quenvar-debian-root"
wanted="suite=$suite include=$packages"
[ ${#apt_packages[@]} -eq 0 ] || wanted+=" apt=${apt_packages[*]}"
command -v debootstrap >/dev/null || {
  echo "debian_root.sh: no debootstrap (tools/test.sh installs it)" >&2
  exit 1
}
mkdir -p "$(dirname "$root")"
made_as_wanted() { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; }
# A root already made is only looked at, under a shared lock, so that runs
# using it need not end first; making one takes the lock for itself, which
# lets go of the shared one first, so the stamp is read again.
exec 9>"$root.lock"
flock -s 9
made_as_wanted && exit 0
flock 9
made_as_wanted && exit 0
rm -rf --one-file-system "$root"
include=()
[ -n "$packages" ] && include=("--include=$packages")
partial="$root.partial"
rm -rf --one-file-system "$partial"
debootstrap --variant=minbase "${include[@]}" "$suite" "$partial" "$mirror" >"$partial.log" 2>&1 || {
  echo "debian_root.sh: debootstrap of $suite failed; its log:" >&2
  tail -n 40 "$partial.log" >&2
  exit 1
}
# apt-get in the new root, with its own /proc in a mount namespace of its
# own, and no service started by a package's scripts.
apt_in_partial() {
  unshare --mount --propagation private --fork sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' \
    "$partial" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    apt-get -q -y "$@"
}
if [ ${#apt_packages[@]} -gt 0 ]; then
  printf '#!/bin/sh\nexit 101\n' >"$partial/usr/sbin/policy-rc.d"
  chmod 755 "$partial/usr/sbin/policy-rc.d"
  { apt_in_partial update && apt_in_partial install --no-install-recommends "${apt_packages[@]}" &&
    apt_in_partial clean; } >"$partial.log" 2>&1 || {
    echo "debian_root.sh: apt-get install ${apt_packages[*]} in the $suite root failed; its log:" >&2
    tail -n 40 "$partial.log" >&2
    exit 1
  }
  rm "$partial/usr/sbin/policy-rc.d"
fi
rm -f "$partial.log"
printf '%s\n' "$wanted" >"$partial/.quenvar-debian-root"
mv "$partial" "$root"
