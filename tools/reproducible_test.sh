#!/usr/bin/env bash
# Builds the .deb, the .rpm and the Windows .zip twice, from two clones of the commit
# checked out in SOURCE_DIR, and checks that both builds give the same bytes.
# Both package builds take the Debian 11 sysroot from the tests' cache folder
# (tools/test_cache.sh), where package_build.sh keeps it too, so that it is
# fetched once.
#   reproducible_test.sh SOURCE_DIR [PAUSE_SECONDS]
# This tests the committed tree: the clones hold HEAD, so changes not yet
# committed are not part of what it builds. The clones sit in folders of
# different names and depths, the second build starts after the first has
# ended (and after PAUSE_SECONDS more, if given) under another umask and time
# zone, and neither has SOURCE_DATE_EPOCH set: the project itself has to make
# paths, times, owners and order come out the same. Each build makes only
# what the packages hold, from the presets that make the packages.
# Exits 77 (skipped) when SOURCE_DIR is not a git checkout.
set -euo pipefail
source_dir=$(cd "$1" && pwd -P)
pause=${2:-0}
deb_name=quenvar_1.0.0_amd64.deb
zip_name=quenvar-1.0.0-windows-x86_64.zip
rpm_name=quenvar-1.0.0-1.x86_64.rpm

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null || true)
if [ -z "$top" ] || [ "$(cd "$top" && pwd -P)" != "$source_dir" ]; then
  echo "SKIP: $source_dir is not a git checkout; this test builds clones of its commit"
  exit 77
fi
commit=$(git -C "$source_dir" rev-parse HEAD)
epoch=$(git -C "$source_dir" log -1 --format=%ct HEAD)
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "note: the uncommitted changes in $source_dir are not tested, only commit $commit"
fi
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump clang++-14 ld.lld-14 dpkg-shlibdeps zip zipinfo ar rpmbuild rpm2cpio cpio; do
  command -v "$tool" >/dev/null || fail "no $tool (tools/test.sh installs what this test needs)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
QUENVAR_SYSROOT=$("$(dirname "$0")/test_cache.sh")/sysroot-bullseye
export QUENVAR_SYSROOT

# Clones the commit into folder $1 and makes both packages there, timing each.
build_packages() {
  local clone=$1 start
  # HEAD itself, which a clone of a detached HEAD would not bring.
  git init --quiet "$clone"
  git -C "$clone" fetch --quiet "$source_dir" HEAD
  [ "$(git -C "$clone" rev-parse FETCH_HEAD)" = "$commit" ] || fail "HEAD moved during the test"
  git -C "$clone" checkout --quiet --detach FETCH_HEAD
  for kind in 'package:DEB;RPM' windows:ZIP; do
    local preset=${kind%:*} generator=${kind#*:}
    start=$SECONDS
    (cd "$clone" &&
      env -u SOURCE_DATE_EPOCH cmake --preset "$preset" -DBUILD_TESTING=OFF &&
      env -u SOURCE_DATE_EPOCH cmake --build --preset "$preset" -j2 &&
      cd "build/$preset" && env -u SOURCE_DATE_EPOCH cpack -G "$generator") \
      >"$clone.$preset.log" 2>&1 || fail "building $clone ($preset): $(tail -n 30 "$clone.$preset.log")"
    echo "$clone: $generator from preset $preset in $((SECONDS - start)) s"
  done
}

a=$scratch/a
b=$scratch/a-folder-with-a-longer-name/and/b
mkdir -p "$(dirname "$b")"
build_packages "$a"
if [ "$pause" -gt 0 ]; then
  echo "waiting $pause s before the second build"
  sleep "$pause"
fi
(umask 0002 && TZ=XYZ-14 build_packages "$b")

# Describes package $1 in text: its members with modes, owners, times and
# order, and a hash of each file it holds.
describe_package() {
  local package=$1 files=$1.files
  mkdir -p "$files"
  case $package in
    *.deb)
      ar tv "$package"
      echo "control.tar:" && dpkg-deb --ctrl-tarfile "$package" | tar -tv --full-time --numeric-owner
      echo "data.tar:" && dpkg-deb --fsys-tarfile "$package" | tar -tv --full-time --numeric-owner
      dpkg -x "$package" "$files"
      ;;
    *.zip)
      zipinfo -l "${package}" | tail -n +2
      unzip -q "$package" -d "$files"
      ;;
    *.rpm)
      rpm -qp --qf '%{BUILDHOST} %{BUILDTIME}\n[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEMTIMES} %{FILENAMES}\n]' "$package"
      (cd "$files" && rpm2cpio "$package" | cpio -idm --quiet)
      ;;
  esac
  (cd "$files" && find . -type f -exec sha256sum {} + | sort -k 2)
}

same=yes
for package in "build/package/$deb_name" "build/package/$rpm_name" "build/windows/$zip_name"; do
  if [ ! -f "$a/$package" ] || [ ! -f "$b/$package" ]; then
    fail "no $package in both clones"
  fi
  for clone in "$a" "$b"; do
    echo "$(sha256sum <"$clone/$package" | cut -c 1-64) $(stat -c %s "$clone/$package") bytes $clone/$package"
  done
  if ! cmp "$a/$package" "$b/$package"; then
    same=no
    echo "first differing bytes (offset, octal values):"
    cmp -l "$a/$package" "$b/$package" | head -n 20 || true
    describe_package "$a/$package" >"$scratch/a.txt"
    describe_package "$b/$package" >"$scratch/b.txt"
    echo "members and contents, clone a (-) against clone b (+):"
    diff -u "$scratch/a.txt" "$scratch/b.txt" || true
  fi
done
[ $same = yes ] || fail "the two builds of $commit differ"

# The bytes are the same; they also have to hold no time but the commit's,
# or builds in the same second would hide a clock.
deb=$a/build/package/$deb_name
zip=$a/build/windows/$zip_name
export TZ=UTC0
stamp=$(date -d "@$epoch" '+%F %T')

# The .deb: its ar members as ar lists them, each of mode 0644 and owned by
# 0/0; extracted with their dates kept, each dated the commit's time to the
# second (the listing shows only minutes), and each gzip member without a
# time in its header (bytes 4 to 7).
ar tv "$deb" >"$scratch/ar-members.txt"
awk '$1 != "rw-r--r--" || $2 != "0/0" { bad = 1; print "bad member: " $0 } END { exit bad }' \
  "$scratch/ar-members.txt" >&2 || fail "an ar member not of mode 0644 or not owned by 0/0"
mkdir "$scratch/ar"
(cd "$scratch/ar" && ar xo "$deb")
while IFS= read -r member; do
  [ "$(stat -c %Y "$scratch/ar/$member")" = "$epoch" ] || fail "ar member $member is not dated $stamp"
  case $member in
    *.gz)
      [ "$(od -An -tx1 -j4 -N4 "$scratch/ar/$member" | tr -d ' ')" = 00000000 ] ||
        fail "ar member $member has a gzip time"
      ;;
  esac
done < <(ar t "$deb")
for part in ctrl-tarfile fsys-tarfile; do
  dpkg-deb --$part "$deb" | tar -tv --full-time >"$scratch/root-root.txt"
  dpkg-deb --$part "$deb" | tar -tv --full-time --numeric-owner >"$scratch/0-0.txt"
  for owner in root/root 0/0; do
    awk -v stamp="$stamp" -v owner=$owner '$2 != owner || $4 " " $5 != stamp {
        bad = 1; print "bad member: " $0 } END { exit bad }' "$scratch/${owner/\//-}.txt" >&2 ||
      fail "$part: a member not owned by $owner or not dated $stamp"
  done
done
# The control archive has CPack's own fixed order; the files, name order.
dpkg-deb --fsys-tarfile "$deb" | tar -t | LC_ALL=C sort -c || fail "data.tar: members not in name order"
dpkg -x "$deb" "$scratch/root"
while IFS= read -r -d '' gz; do
  [ "$(od -An -tx1 -j4 -N4 "$gz" | tr -d ' ')" = 00000000 ] || fail "${gz#"$scratch"/root} has a gzip time"
done < <(find "$scratch/root" -type f -name '*.gz' -print0)

# The .zip: members in byte order of their names, with no extra fields (no
# owners, no Unix times), dated the commit's time in the DOS form, which
# holds even seconds only (Info-ZIP rounds up).
dos_epoch=$((epoch + epoch % 2))
dos_stamp=$(date -d "@$dos_epoch" '+%Y%m%d.%H%M%S')
zipinfo -1 "$zip" >"$scratch/zip-names.txt"
LC_ALL=C sort -c "$scratch/zip-names.txt" || fail "zip members not in name order"
zipinfo -T -s "$zip" | awk -v stamp="$dos_stamp" '/^[-d]/ && $7 != stamp { bad = 1; print "bad member: " $0 }
  END { exit bad }' >&2 || fail "a zip member not dated $dos_stamp"
zipinfo -v "$zip" >"$scratch/zip-details.txt"
grep -q 'length of extra field' "$scratch/zip-details.txt" || fail "zipinfo -v shows no extra field lengths"
if grep 'length of extra field' "$scratch/zip-details.txt" | grep -v ' 0 bytes$'; then
  fail "a zip member has extra fields"
fi
# The PE header time: 0 in the program that the build links, which writes
# none, and the commit's time in the zip's copy, where strip writes
# SOURCE_DATE_EPOCH.
unzip -q "$zip" -d "$scratch/zip"
pe_time() {
  x86_64-w64-mingw32-objdump -p "$1" >"$scratch/pe-headers.txt"
  sed -n 's/^Time\/Date[[:space:]]*//p' "$scratch/pe-headers.txt"
}
linked=$(pe_time "$a/build/windows/Quenvar.exe")
packed=$(pe_time "$scratch/zip/${zip_name%.zip}/Quenvar.exe")
echo "PE header time: linked $linked, packed $packed"
[ "$linked" = "$(date -d @0 '+%a %b %e %T %Y')" ] || fail "the linked Quenvar.exe has a time"
[ "$packed" = "$(date -d "@$epoch" '+%a %b %e %T %Y')" ] || fail "the zip's Quenvar.exe has another time"

# The .rpm: built at the commit's time, every file's time clamped to it, and
# a fixed build host instead of this machine's name.
rpm=$a/build/package/$rpm_name
[ "$(rpm -qp --qf '%{BUILDTIME} %{BUILDHOST}' "$rpm")" = "$epoch reproducible" ] ||
  fail "the .rpm has build time and host $(rpm -qp --qf '%{BUILDTIME} %{BUILDHOST}' "$rpm")"
rpm -qp --qf '[%{FILEMTIMES} %{FILENAMES}\n]' "$rpm" | awk -v epoch="$epoch" '$1 != epoch {
    bad = 1; print "bad member: " $0 } END { exit bad }' >&2 || fail "an .rpm member not dated $epoch"

echo "reproducible packages: both builds of $commit are the same bytes, dated $stamp UTC ($SECONDS s)"
