#!/usr/bin/env bash
# Checks what the packaged programs ask of the system that runs them:
#   package_symbols_test.sh TREE
# TREE is a tree made by package_build.sh. Quenvar and quenvar-publish, as
# the .deb and the .rpm hold them, import no glibc symbol version newer than
# the floor, GLIBC_2.17 (objdump -T), and need no library but libc, libm and
# the loader (objdump -p). The .deb's Depends, from dpkg-shlibdeps, asks for
# no libc6 newer than the floor nor older than the newest version imported;
# the .rpm's requires, from rpm's own scan, are what the programs import
# and the shell of its scriptlet.
set -euo pipefail
tree=$1
floor=2.17

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# True when version $1 is not newer than version $2.
not_newer() {
  [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$2" ]
}

newest=0
for root in "$tree/deb-root" "$tree/rpm-root"; do
  for program in Quenvar quenvar-publish; do
    file=$root/usr/bin/$program
    [ -x "$file" ] || fail "no $file"
    objdump -T "$file" >"$tree/symbols.txt"
    # The version of each imported symbol that has one, such as GLIBC_2.14.
    versions=$(grep -o '([^()]*)' "$tree/symbols.txt" | tr -d '()' | sort -uV)
    [ -n "$versions" ] || fail "$file imports no versioned symbol"
    while IFS= read -r version; do
      [[ $version =~ ^GLIBC_([0-9.]+)$ ]] || fail "$file imports a symbol of version $version"
      not_newer "${BASH_REMATCH[1]}" "$floor" ||
        fail "$file imports $(grep -F "($version)" "$tree/symbols.txt" | awk '{ print $NF }' | head -n 3 | xargs) of $version"
      not_newer "${BASH_REMATCH[1]}" "$newest" || newest=${BASH_REMATCH[1]}
    done <<<"$versions"
    needed=$(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }' | sort | xargs)
    for library in $needed; do
      case $library in
        libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2) ;;
        *) fail "$file needs $library" ;;
      esac
    done
    echo "$file: $(tail -n 1 <<<"$versions") at most; needs $needed"
  done
done

debs=("$tree"/quenvar_*_amd64.deb)
depends=$(dpkg-deb --field "${debs[0]}" Depends)
# adduser is the postinst's, for systems without systemd-sysusers.
[[ $depends =~ ^adduser,\ libc6\ \(\>=\ ([0-9.]+)\)$ ]] || fail ".deb Depends: $depends"
not_newer "${BASH_REMATCH[1]}" "$floor" || fail ".deb Depends: $depends, newer than glibc $floor"
not_newer "$newest" "${BASH_REMATCH[1]}" || fail ".deb Depends: $depends, older than GLIBC_$newest"
echo ".deb Depends: $depends"

# What the programs import, as rpm's scan names it: LIBRARY()(64bit) for each
# library needed, LIBRARY(VERSION)(64bit) for each version needed from it.
for program in Quenvar quenvar-publish; do
  objdump -p "$tree/rpm-root/usr/bin/$program" | awk '
    $1 == "NEEDED" { print $2 "()(64bit)" }
    $1 == "required" && $2 == "from" { library = substr($3, 1, length($3) - 1) }
    $1 ~ /^0x/ && NF == 4 && library != "" { print library "(" $4 ")(64bit)" }'
done >"$tree/imports.txt"
# and the shell that runs the %post scriptlet, which makes the user.
echo /bin/sh >>"$tree/imports.txt"
LC_ALL=C sort -u -o "$tree/imports.txt" "$tree/imports.txt"
rpms=("$tree"/quenvar-*.x86_64.rpm)
rpm -qp --requires "${rpms[0]}" | grep -v '^rpmlib(' | LC_ALL=C sort -u >"$tree/requires.txt"
diff -u "$tree/imports.txt" "$tree/requires.txt" >&2 ||
  fail "the .rpm requires other than what the programs import (- imported, + required)"
echo ".rpm requires: $(xargs <"$tree/requires.txt")"
echo "package symbols: all checks passed"
