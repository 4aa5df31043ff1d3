#!/usr/bin/env bash
# The packaged programs on Debian 11 ("bullseye"), whose glibc 2.31 is older
# than the build machine's. TREE is a tree made by package_build.sh.
#   debian11_test.sh root TREE
#       Makes (or reuses) a Debian 11 root with pactester in the tests' cache
#       folder (tools/test_cache.sh), and
#       writes TREE/debian11/Quenvar and TREE/debian11/quenvar-publish:
#       the programs of the .deb, started by that root's loader with that
#       root's libraries alone.
#   debian11_test.sh install TREE
#       In a copy of the root: dpkg -i of the .deb inside chroot; there,
#       Quenvar converts the shipped example byte for byte, and
#       quenvar-publish publishes it checked by the root's own pactester and
#       refuses a list made only of a comment line; dpkg -i again over a
#       link of an older package's enabled path unit, which gives way to
#       the watch service; then dpkg -r and dpkg --purge without systemctl.
#   debian11_test.sh cli TREE wrapper|loader TEST_PROGRAM [ARGUMENT...]
#       Runs a CLI test program of the default build against the .deb's
#       programs under that loader: through QUENVAR_EXE and
#       QUENVAR_PUBLISH_EXE, which name the scripts that "root" wrote
#       (wrapper), or name the programs themselves, with the loader's words
#       in QUENVAR_LAUNCHER (loader).
# Each exits 77 (skipped), saying why, when it cannot run here.
set -euo pipefail
action=$1
tree=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)
cache=$("$here/test_cache.sh")
root=$cache/bullseye
programs=$tree/debian11

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

# Runs a command inside the root, with /proc mounted there in a mount
# namespace of its own (the checker reads the new PAC file through /dev/fd)
# and a plain environment.
in_root() {
  local top=$1
  shift
  unshare --mount --fork sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$top" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"
}

make_root() {
  [ "$(id -u)" -eq 0 ] || skip "making a Debian root with debootstrap needs root"
  "$here/debian_root.sh" bullseye "$root" libpacparser1
  # The loader as the root itself finds it: its /lib64 link names a path
  # inside the root, which from here would be the build machine's.
  local loader
  loader=$root$(chroot "$root" readlink -f /lib64/ld-linux-x86-64.so.2)
  [ -x "$loader" ] || fail "no loader in $root"
  local libraries=$root/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu
  rm -rf "$programs"
  mkdir "$programs"
  for program in Quenvar quenvar-publish; do
    [ -x "$tree/deb-root/usr/bin/$program" ] || fail "no $program in $tree/deb-root"
    # One path to start, as the tests want, kept the same process by exec.
    printf '#!/bin/sh\nexec %q --library-path %q %q "$@"\n' \
      "$loader" "$libraries" "$tree/deb-root/usr/bin/$program" >"$programs/$program"
    chmod 755 "$programs/$program"
  done
  "$programs/Quenvar" --version >/dev/null || fail "the .deb's Quenvar does not start on Debian 11's loader"
  # Every library comes from the root, none from the build machine.
  "$loader" --library-path "$libraries" --list "$tree/deb-root/usr/bin/Quenvar" >"$programs/libraries.txt"
  if awk '$2 == "=>" && index($3, root "/") != 1' root="$root" "$programs/libraries.txt" | grep .; then
    fail "libraries from outside $root: $(cat "$programs/libraries.txt")"
  fi
  grep -Fq "libc.so.6 => $root/" "$programs/libraries.txt" ||
    fail "no libc from $root: $(cat "$programs/libraries.txt")"
  # Written last: the programs are ready when it is there.
  printf '%s --library-path %s\n' "$loader" "$libraries" >"$programs/loader-words"
  echo "Debian 11 root $root; the .deb's programs under its loader in $programs"
}

install_deb() {
  [ "$(id -u)" -eq 0 ] || skip "dpkg -i inside chroot needs root"
  # Under a shared lock, so that no other run remakes the root meanwhile.
  exec 8>"$root.lock"
  flock -s 8
  [ -f "$root/.quenvar-debian-root" ] || skip "no Debian 11 root at $root"
  local debs=("$tree"/quenvar_*_amd64.deb)
  [ -f "${debs[0]}" ] || fail "no .deb in $tree"
  local scratch
  scratch=$(mktemp -d "$cache/debian11-install.XXXXXX")
  # shellcheck disable=SC2064  # the folder is known now
  trap "rm -rf --one-file-system '$scratch'" EXIT
  local top=$scratch/root
  cp -a "$root" "$top"
  cp "${debs[0]}" "$top/tmp/quenvar.deb"
  in_root "$top" dpkg -i /tmp/quenvar.deb >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -i on Debian 11: $(cat "$scratch/dpkg.log")"
  [ "$(in_root "$top" dpkg-query -W -f='${Status}' quenvar)" = "install ok installed" ] ||
    fail "quenvar is not installed and configured: $(cat "$scratch/dpkg.log")"

  local examples=/usr/share/doc/quenvar/examples
  mkdir "$top/srv/work" "$top/srv/www"
  cp "$top$examples/proxies.txt" "$top$examples/common.txt" "$top/srv/work/"
  local said
  said=$(in_root "$top" sh -c 'cd /srv/work && Quenvar proxies.txt && printf x') ||
    fail "Quenvar on Debian 11: exit status $?"
  [ "$said" = $'\nOK\nx' ] || fail "Quenvar on Debian 11 printed $(printf '%q' "$said")"
  cmp "$top$examples/proxies.pac" "$top/srv/work/proxies.pac" || fail "proxies.pac differs on Debian 11"

  [ -x "$top/usr/bin/pactester" ] || fail "no pactester in the Debian 11 root"
  said=$(in_root "$top" sh -c 'cd /srv/work && quenvar-publish proxies.txt /srv/www/proxy.pac common.txt' 2>&1) ||
    fail "quenvar-publish on Debian 11: $said"
  [ -z "$said" ] || fail "quenvar-publish on Debian 11 printed: $said"
  cmp "$top$examples/proxies.pac" "$top/srv/www/proxy.pac" || fail "the published PAC file differs"

  printf '# nothing but a comment\n' >"$top/srv/work/comment.txt"
  local status=0
  said=$(in_root "$top" sh -c 'cd /srv/work && quenvar-publish comment.txt /srv/www/proxy.pac' 2>&1) ||
    status=$?
  [ "$status" = 1 ] || fail "quenvar-publish took a list of a comment line alone (status $status): $said"
  [[ $said == *"which is no list of proxies"* ]] || fail "quenvar-publish refused it saying: $said"
  cmp "$top$examples/proxies.pac" "$top/srv/www/proxy.pac" || fail "the refused list changed the PAC file"
  upgrade_over_path_unit "$top" "$scratch"
  remove_and_purge "$top" "$scratch"
  echo "Debian 11: the .deb installs, Quenvar converts, quenvar-publish publishes checked and refuses;" \
    "it is removed and purged without systemctl"
}

# Installs the package again in root $1, without systemd, over the link
# that enabled quenvar-publish.path of an older package, whose file is gone:
# the link goes, and the watch service is enabled in its place.
upgrade_over_path_unit() {
  local top=$1 scratch=$2 units=$1/etc/systemd/system
  mkdir -p "$units/paths.target.wants"
  ln -s /lib/systemd/system/quenvar-publish.path "$units/paths.target.wants/quenvar-publish.path"
  in_root "$top" dpkg -i /tmp/quenvar.deb >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -i over the path unit on Debian 11: $(cat "$scratch/dpkg.log")"
  [ ! -L "$units/paths.target.wants/quenvar-publish.path" ] || fail "dpkg -i left the path unit's link"
  [ "$(readlink "$units/multi-user.target.wants/quenvar-publish-watch.service")" = \
    /usr/lib/systemd/system/quenvar-publish-watch.service ] ||
    fail "dpkg -i did not enable the watch service: $(ls -lR "$units")"
  grep -Fq 'quenvar-publish-watch.service, enabled in its place' "$scratch/dpkg.log" ||
    fail "dpkg -i did not say that the watch service took the path unit's place: $(cat "$scratch/dpkg.log")"
}

# Removes and then purges the package in root $1, which has neither systemd
# nor systemctl: the removal takes the links that systemctl enable makes
# and leaves a mask and /var/lib/quenvar; the purge takes /var/lib/quenvar
# and the empty /etc/quenvar.
remove_and_purge() {
  local top=$1 scratch=$2 units=$1/etc/systemd/system left
  [ ! -e "$top/bin/systemctl" ] && [ ! -e "$top/usr/bin/systemctl" ] || fail "the Debian 11 root has systemctl"
  mkdir -p "$units/paths.target.wants" "$units/timers.target.wants"
  ln -s /lib/systemd/system/quenvar-publish.path "$units/paths.target.wants/quenvar-publish.path"
  ln -s /lib/systemd/system/quenvar-publish.timer "$units/timers.target.wants/quenvar-publish.timer"
  ln -s /dev/null "$units/quenvar-publish.service"
  in_root "$top" dpkg -r quenvar >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r on Debian 11: $(cat "$scratch/dpkg.log")"
  left=$(cd "$units" && find . -name 'quenvar*')
  [ "$left" = ./quenvar-publish.service ] || fail "after dpkg -r, /etc/systemd/system holds: $left"
  [ -d "$top/var/lib/quenvar" ] || fail "dpkg -r took /var/lib/quenvar"
  in_root "$top" dpkg --purge quenvar >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg --purge on Debian 11: $(cat "$scratch/dpkg.log")"
  [ ! -e "$top/var/lib/quenvar" ] || fail "dpkg --purge left /var/lib/quenvar"
  [ ! -e "$top/etc/quenvar" ] || fail "dpkg --purge left the empty /etc/quenvar"
  [ "$(readlink "$units/quenvar-publish.service")" = /dev/null ] || fail "dpkg --purge took the mask"
}

run_cli_tests() {
  local start=$1
  shift
  [ -f "$programs/loader-words" ] ||
    skip "no programs under Debian 11's loader in $programs (debian11_test.sh root made none)"
  case $start in
    wrapper)
      QUENVAR_EXE=$programs/Quenvar QUENVAR_PUBLISH_EXE=$programs/quenvar-publish exec "$@"
      ;;
    loader)
      QUENVAR_LAUNCHER=$(cat "$programs/loader-words") QUENVAR_EXE=$tree/deb-root/usr/bin/Quenvar \
        QUENVAR_PUBLISH_EXE=$tree/deb-root/usr/bin/quenvar-publish exec "$@"
      ;;
    *) fail "unknown way to start the programs: $start" ;;
  esac
}

case $action in
  root) make_root ;;
  install) install_deb ;;
  cli) run_cli_tests "$@" ;;
  *) fail "unknown action: $action" ;;
esac
