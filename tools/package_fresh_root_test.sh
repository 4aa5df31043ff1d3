#!/usr/bin/env bash
# The README's package build on a fresh Debian 12: in a minbase root that
# apt-get gave exactly the packages of the README's apt-get line before
# `cmake --workflow --preset package` (without their recommends), that
# command, run as the README gives it in a copy of the source tree, makes
# the .deb and the .rpm.
#   package_fresh_root_test.sh SOURCE_DIR
# The README is the only list: the root is made by tools/debian_root.sh in
# the tests' cache folder (tools/test_cache.sh), made again when the line
# changes, and each run sees it through an overlay whose changes stay in a
# scratch folder. The copy holds the files git tracks (and new ones it does
# not ignore) as the working tree has them, without .git, as an unpacked
# release would.
# Needs root (exits 77, skipped, without it) and the Debian archive apt
# uses: once for the root, and at every run for the Debian 11 packages that
# the command fetches.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The root's folders and the copy get the modes a user's would.
umask 022

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: making a Debian root and installing into it needs root"
  exit 77
fi

# The README's command, and the packages of the apt-get line right above it.
command_line='cmake --workflow --preset package'
apt_line=$(awk -v command="    $command_line" '$0 == command { print previous; exit } { previous = $0 }' \
  "$source_dir/README.md")
[[ $apt_line =~ ^\ {4}sudo\ apt-get\ install((\ [a-z0-9][a-z0-9.+-]+)+)$ ]] ||
  fail "README.md has no \`sudo apt-get install PACKAGE...\` line right above \`$command_line\`: '$apt_line'"
read -r -a packages <<<"${BASH_REMATCH[1]}"

cache=$(bash "$here/test_cache.sh")
root=$cache/bookworm-package-build
started=$SECONDS
timeout 900 bash "$here/debian_root.sh" bookworm "$root" "" "${packages[*]}" ||
  fail "no Debian 12 root with ${packages[*]}"
root_seconds=$((SECONDS - started))
# Used under a shared lock, so that no other run remakes it meanwhile.
exec 9>"$root.lock"
flock -s 9

scratch=$(mktemp -d)
trap 'rm -rf --one-file-system "$scratch"' EXIT
mkdir "$scratch/upper" "$scratch/work" "$scratch/root" "$scratch/upper/src"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard >"$scratch/listed" ||
  fail "$source_dir is no git checkout"
while IFS= read -r -d '' file; do
  # A file deleted in the working tree but not yet in git's index is gone.
  if [ -e "$source_dir/$file" ] || [ -L "$source_dir/$file" ]; then printf '%s\0' "$file"; fi
done <"$scratch/listed" >"$scratch/files"
tar -C "$source_dir" --null -T "$scratch/files" -c | tar -C "$scratch/upper/src" -x ||
  fail "copying the source tree"

# In mount and PID namespaces of their own (so that a timeout takes every
# process of the build with it): the overlay, /proc, and the command in the
# source tree's copy, as root with a plain environment.
run='set -e
lower=$1 scratch=$2 command_line=$3
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
mount -t proc proc "$scratch/root/proc"
exec chroot "$scratch/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  sh -c "cd /src && $command_line"'
started=$SECONDS
timeout 900 unshare --pid --mount --propagation private --fork --kill-child bash -c "$run" run "$root" "$scratch" \
  "$command_line" </dev/null >"$scratch/command.log" 2>&1 ||
  fail "\`$command_line\` in a Debian 12 root with ${packages[*]}: $(tail -n 40 "$scratch/command.log")"
command_seconds=$((SECONDS - started))

# What it made, as the overlay's upper folder holds it.
made=$scratch/upper/src/build/package
debs=("$made"/quenvar_*_amd64.deb)
rpms=("$made"/quenvar-*.x86_64.rpm)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] && [ ${#rpms[@]} -eq 1 ] && [ -f "${rpms[0]}" ] ||
  fail "no one .deb and one .rpm in build/package: $(ls -A "$made" 2>&1)"
[ "$(dpkg-deb -f "${debs[0]}" Package)" = quenvar ] || fail "$(basename "${debs[0]}") is no package quenvar"
version=$(dpkg-deb -f "${debs[0]}" Version)
[ "$(rpm -qp --queryformat '%{NAME} %{VERSION}' "${rpms[0]}" 2>/dev/null)" = "quenvar $version" ] ||
  fail "$(basename "${rpms[0]}") is no quenvar $version"
# Read whole before grep looks: grep -q ends at the first match, and under
# pipefail the writer that its end cut off would fail the test.
deb_files=$(dpkg-deb -c "${debs[0]}")
rpm_files=$(rpm -qpl "${rpms[0]}" 2>/dev/null)
for file in /usr/bin/Quenvar /usr/bin/quenvar-publish; do
  grep -q " \.$file\$" <<<"$deb_files" || fail "no $file in $(basename "${debs[0]}")"
  grep -qx "$file" <<<"$rpm_files" || fail "no $file in $(basename "${rpms[0]}")"
done
dpkg-deb -x "${debs[0]}" "$scratch/deb-root"
said=$("$scratch/deb-root/usr/bin/Quenvar" --version) || fail "the .deb's Quenvar --version: exit status $?"
[ "$said" = "Quenvar $version" ] || fail "the .deb's Quenvar --version says: $said"

echo "fresh Debian 12 with ${packages[*]} (root ready in ${root_seconds} s):" \
  "\`$command_line\` made $(basename "${debs[0]}") and $(basename "${rpms[0]}") in ${command_seconds} s"
