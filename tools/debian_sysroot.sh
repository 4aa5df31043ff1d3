#!/usr/bin/env bash
# Makes the sysroot of the package builds from the Debian packages that a
# manifest pins, or keeps the one made before from the same manifest.
#
#   tools/debian_sysroot.sh MANIFEST SYSROOT
#
# The packages come from the archive apt already uses (tools/debian_mirror.sh)
# through apt-get download, with a sources list, package lists and cache of
# their own, so that the machine's apt set-up is neither read for packages
# nor changed. Each .deb must have the version and SHA-256 the manifest gives
# it; then dpkg-deb -x unpacks it. Absolute symbolic links are made relative,
# so that they point into the sysroot and not at the build machine's own
# files. A stamp inside SYSROOT holds the manifest's hash: a sysroot whose
# stamp differs, or that a killed run left half-made, is made again. Runs
# that make the same SYSROOT at once take turns.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: debian_sysroot.sh MANIFEST SYSROOT" >&2
  exit 2
fi
manifest=$(realpath "$1")
sysroot=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "debian_sysroot.sh: $*" >&2
  exit 1
}

mkdir -p "$(dirname "$sysroot")"
exec 9>"$sysroot.lock"
flock 9

stamp=$sysroot/.quenvar-sysroot
wanted=$(sha256sum <"$manifest" | cut -c 1-64)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi

# The manifest: "suite NAME", "keyrings FILE[,FILE...]" and one
# "package NAME VERSION SHA256" line for each package.
suite=""
keyrings=""
names=()
declare -A version_of sha256_of
while read -r kind name version sha256 rest; do
  case $kind in
    '' | '#'*) ;;
    suite) suite=$name ;;
    keyrings) keyrings=$name ;;
    package)
      [[ -n $version && $sha256 =~ ^[0-9a-f]{64}$ && -z $rest ]] ||
        fail "$manifest: a package line needs a name, a version and a SHA-256: $kind $name $version $sha256 $rest"
      names+=("$name")
      version_of[$name]=$version
      sha256_of[$name]=$sha256
      ;;
    *) fail "$manifest: unknown line: $kind $name" ;;
  esac
done <"$manifest"
[ -n "$suite" ] && [ -n "$keyrings" ] && [ ${#names[@]} -gt 0 ] ||
  fail "$manifest names no suite, keyrings or packages"

# Only a folder that this script made is ever removed.
if [ -e "$sysroot" ] && [ ! -f "$stamp" ] && [ -n "$(ls -A "$sysroot" 2>/dev/null || echo x)" ]; then
  fail "$sysroot holds something other than a sysroot made here; name another folder"
fi
work=$sysroot.partial
rm -rf --one-file-system "$sysroot" "$work"
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources.list.d" \
  "$work/apt/preferences.d" "$work/debs" "$work/root"
mirror=$("$here/debian_mirror.sh")
printf 'deb [signed-by=%s] %s %s main\n' "$keyrings" "$mirror" "$suite" >"$work/apt/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
  -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$work/apt/preferences.d"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
  -o Dir::State::status=/dev/null -o APT::Architectures=amd64 -o Acquire::Languages=none
)
# apt fetches as its own user where it can; the download folder is ours.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)
apt-get -q "${apt_options[@]}" update >"$work/apt.log" 2>&1 ||
  fail "apt-get update of $suite from $mirror failed: $(tail -n 20 "$work/apt.log")"
wanted_packages=()
for name in "${names[@]}"; do wanted_packages+=("$name=${version_of[$name]}"); done
(cd "$work/debs" && apt-get -q "${apt_options[@]}" download "${wanted_packages[@]}") \
  >>"$work/apt.log" 2>&1 ||
  fail "apt-get download from $suite failed (a pinned version gone from the archive?): $(tail -n 20 "$work/apt.log")"

# Every file downloaded is one the manifest pins, with its bytes; only then
# is any of them unpacked.
declare -A seen
for deb in "$work"/debs/*.deb; do
  name=$(dpkg-deb --field "$deb" Package)
  [ -n "${version_of[$name]:-}" ] || fail "$(basename "$deb"): $name is not in the manifest"
  [ "$(dpkg-deb --field "$deb" Version)" = "${version_of[$name]}" ] ||
    fail "$(basename "$deb"): not version ${version_of[$name]} of $name"
  sum=$(sha256sum <"$deb" | cut -c 1-64)
  [ "$sum" = "${sha256_of[$name]}" ] ||
    fail "$(basename "$deb") has SHA-256 $sum; the manifest pins ${sha256_of[$name]}"
  seen[$name]=$deb
done
for name in "${names[@]}"; do
  [ -n "${seen[$name]:-}" ] || fail "apt-get download gave no .deb of $name"
done
# In the manifest's order, so that the result does not hang on a hash order.
for name in "${names[@]}"; do
  dpkg-deb -x "${seen[$name]}" "$work/root" || fail "dpkg-deb -x of $name failed"
done

# Absolute links, such as /lib64/ld-linux-x86-64.so.2 to the loader or the
# libraries' .so links, relative to where they lie in the sysroot.
root=$work/root
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  [[ $target == /* ]] || continue
  relative=$(realpath -m -s --relative-to="$(dirname "$link")" "$root$target")
  ln -sfn "$relative" "$link"
done < <(find "$root" -type l -print0)
[ -e "$root/lib64/ld-linux-x86-64.so.2" ] || fail "no loader at lib64/ld-linux-x86-64.so.2 in the sysroot"
# Dated now, not as packed: a build tree that an earlier sysroot made then
# finds every header newer than its objects and compiles again.
find "$root" -exec touch -h {} +

printf '%s\n' "$wanted" >"$root/.quenvar-sysroot"
mv "$root" "$sysroot"
