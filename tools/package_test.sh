#!/usr/bin/env bash
# Tests a package: unpacks it into a scratch folder and runs the program it
# holds on the example list it ships.
#   package_test.sh deb TREE               the Linux .deb (man page, lintian)
#   package_test.sh rpm TREE               the .rpm (rpmlint, the .deb's files,
#                                          installed into a scratch root)
#   package_test.sh zip BUILD_DIR LAUNCHER  the Windows .zip, made here with
#                                          CPack, run by LAUNCHER
# TREE is one that tools/package_build.sh made, with the .deb and the .rpm.
set -euo pipefail
kind=$1
build=$2
launcher=${3:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the program in folder $1 with the remaining words; prints its output
# with every byte kept, and fails on any exit status but 0.
run_in() {
  local folder=$1
  shift
  (cd "$folder" && "$@" && printf x) || fail "exit status $? from $*"
}

# Checks the program on the shipped examples, which hold the PAC file that
# the list and its common.txt give: expected console text $2.
check_examples() {
  local examples=$1 expected_console=$2
  shift 2
  [ -f "$examples/proxies.pac" ] || fail "no sample PAC file in the examples"
  mkdir "$scratch/work"
  cp "$examples"/proxies.txt "$examples"/common.txt "$scratch/work/"
  local out
  out=$(run_in "$scratch/work" "$@" proxies.txt)
  [ "${out%x}" = "$expected_console" ] || fail "console: $(printf '%q' "${out%x}")"
  cmp "$examples/proxies.pac" "$scratch/work/proxies.pac" || fail "proxies.pac differs"
}

# Lintian finds no error, no warning and no pedantic tag, and no hardening tag at any level
# (the overrides the package ships explain themselves).
check_lintian() {
  local deb=$1
  lintian --pedantic --fail-on error,warning,pedantic --display-info --show-overrides "$deb" \
    >"$scratch/lintian.log" 2>&1 || fail "lintian: $(cat "$scratch/lintian.log")"
  ! grep -E '^[EWI]: .*hardening-' "$scratch/lintian.log" ||
    fail "lintian hardening tags: $(cat "$scratch/lintian.log")"
}

# rpmlint finds no error in the package as a distributor signs it (here with
# a throwaway key in a scratch HOME, whose rpm database alone knows it), and
# no warning but those doc/DEVELOPING.md explains.
check_rpmlint() {
  local rpm=$1 home=$scratch/rpmlint-home
  mkdir -m 700 "$home"
  export GNUPGHOME=$home/gnupg
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --quiet --passphrase '' --quick-gen-key 'Quenvar package test <test@example.org>' \
    rsa2048 sign never 2>"$scratch/gpg.log" || fail "gpg: $(cat "$scratch/gpg.log")"
  gpg --batch --armor --export 'Quenvar package test' >"$home/key.asc"
  printf '%%_dbpath %s/rpmdb\n' "$home" >"$home/.rpmmacros"
  HOME=$home rpmkeys --import "$home/key.asc" || fail "rpmkeys --import"
  local signed
  signed=$scratch/signed/$(basename "$rpm")
  mkdir "$scratch/signed"
  cp "$rpm" "$signed"
  HOME=$home rpmsign --define '_gpg_name Quenvar package test' --define '__gpg /usr/bin/gpg' \
    --addsign "$signed" </dev/null >"$scratch/rpmsign.log" 2>&1 ||
    fail "rpmsign: $(cat "$scratch/rpmsign.log")"
  HOME=$home rpmlint "$signed" >"$scratch/rpmlint.log" 2>&1 || true
  grep -q ' checked; 0 errors' "$scratch/rpmlint.log" || fail "rpmlint: $(cat "$scratch/rpmlint.log")"
  local allowed='wrong-file-end-of-line-encoding|only-non-binary-in-usr-lib|no-url-tag'
  allowed+='|no-manual-page-for-binary|manpage-not-compressed|invalid-license'
  allowed+='|dangerous-command-in-%post|dangerous-command-in-%posttrans'
  if grep -E ': W: ' "$scratch/rpmlint.log" | grep -Ev ": W: ($allowed)( |\$)"; then
    fail "rpmlint warns of more than the known warnings: $(cat "$scratch/rpmlint.log")"
  fi
}

# The .rpm holds the same files, links and modes as the .deb, but lintian's
# overrides, which the .deb alone has.
check_same_files() {
  local deb=$1 rpm=$2 overrides='-rw-r--r-- /usr/share/lintian/overrides/quenvar'
  dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $1, $6 }' |
    LC_ALL=C sort >"$scratch/deb-files-all.txt"
  grep -Fxq -- "$overrides" "$scratch/deb-files-all.txt" || fail "no lintian overrides in the .deb"
  grep -Fxv -- "$overrides" "$scratch/deb-files-all.txt" >"$scratch/deb-files.txt"
  rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | awk '$1 !~ /^d/' |
    LC_ALL=C sort >"$scratch/rpm-files.txt"
  [ -s "$scratch/deb-files.txt" ] || fail "no files in the .deb"
  diff -u "$scratch/deb-files.txt" "$scratch/rpm-files.txt" >&2 ||
    fail "the .rpm's files differ from the .deb's (- .deb, + .rpm)"
}

# The Linux package's names: `quenvar` beside `Quenvar` for the program and
# its man page, and the documents under the package's name.
check_deb_layout() {
  local root=$1
  [ "$(readlink "$root/usr/bin/quenvar")" = Quenvar ] || fail "usr/bin/quenvar is no link to Quenvar"
  [ "$(readlink "$root/usr/share/man/man1/quenvar.1.gz")" = Quenvar.1.gz ] ||
    fail "no man page link quenvar.1.gz"
  local doc=$root/usr/share/doc/quenvar
  for file in copyright changelog.gz README.md examples/proxies.txt; do
    [ -f "$doc/$file" ] || fail "no usr/share/doc/quenvar/$file"
  done
  grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no licence"
  [ -x "$root/usr/bin/quenvar-publish" ] || fail "no usr/bin/quenvar-publish"
  [ -f "$root/usr/share/man/man1/quenvar-publish.1.gz" ] || fail "no man page quenvar-publish.1.gz"
  for unit in quenvar-publish.service quenvar-publish-watch.service quenvar-publish.timer; do
    [ -f "$root/usr/lib/systemd/system/$unit" ] || fail "no usr/lib/systemd/system/$unit"
  done
  for file in nginx/quenvar.conf systemd/local.conf iis/web.config; do
    [ -f "$doc/examples/$file" ] || fail "no example $file"
  done
  grep -qx 'u quenvar - "Quenvar PAC publisher" /var/lib/quenvar' \
    "$root/usr/lib/sysusers.d/quenvar.conf" || fail "no user quenvar in usr/lib/sysusers.d/quenvar.conf"
  grep -q '^ExecStart=/usr/bin/quenvar-publish ' "$root/usr/lib/systemd/system/quenvar-publish.service" ||
    fail "quenvar-publish.service runs no /usr/bin/quenvar-publish"
  grep -q '^ExecStart=/usr/bin/quenvar-publish --watch ' \
    "$root/usr/lib/systemd/system/quenvar-publish-watch.service" ||
    fail "quenvar-publish-watch.service runs no /usr/bin/quenvar-publish --watch"
}

# The script that runs after installation, $1, makes the user from the
# sysusers.d file where systemd-sysusers exists, else with $2.
check_user_script() {
  local script=$1 fallback=$2
  grep -Fq 'systemd-sysusers quenvar.conf' <<<"$script" || fail "no systemd-sysusers in: $script"
  grep -Fq "$fallback" <<<"$script" || fail "no $fallback in: $script"
  grep -Fq 'install -d -m 0755 -o quenvar -g quenvar /var/lib/quenvar' <<<"$script" ||
    fail "no /var/lib/quenvar made in: $script"
}

# Makes root $1, into which rpm --root installs and whose chroot its scripts
# run in: the machine's dash as /bin/sh, and its rm, mkdir and ln, with the
# libraries they load, /dev/null, and stand-ins for systemctl,
# systemd-sysusers and install that log their command lines to
# /commands.log.
make_script_root() {
  local root=$1 library command
  mkdir -p "$root/bin" "$root/usr/bin" "$root/dev"
  cp -L /bin/dash "$root/bin/sh"
  for command in rm mkdir ln; do
    cp -L "/bin/$command" "$root/bin/$command"
  done
  for library in $(ldd /bin/dash /bin/rm /bin/mkdir /bin/ln | grep -v ':$' | grep -o '/[^ ]*' | sort -u); do
    mkdir -p "$root${library%/*}"
    cp -L "$library" "$root$library"
  done
  mknod -m 666 "$root/dev/null" c 1 3
  for command in systemctl systemd-sysusers install; do
    printf '#!/bin/sh\necho "${0##*/} $*" >>/commands.log\n' >"$root/usr/bin/$command"
    chmod 755 "$root/usr/bin/$command"
  done
}

# Runs rpm on root $1 with the words $2... and prints the systemctl command
# lines that the package's scripts ran; fails when rpm or a script fails.
rpm_systemctl() {
  local root=$1
  shift
  rm -f "$root/commands.log"
  # Debian's rpm warns against installing RPMs unless told that is meant.
  rpm --force-debian --root "$root" --nodeps "$@" 2>"$scratch/rpm.err" ||
    fail "rpm $*: $(cat "$scratch/rpm.err")"
  ! grep -q 'scriptlet failed' "$scratch/rpm.err" || fail "rpm $*: $(cat "$scratch/rpm.err")"
  if [ -f "$root/commands.log" ]; then
    grep '^systemctl ' "$root/commands.log" || true
  fi
}

# Fails unless the systemctl command lines $2 are $3 ($1 says when).
check_systemctl() {
  [ "$2" = "$3" ] || fail "systemctl $1:
$2
and not:
$3"
}

# The .rpm installed in root $1 (made by make_script_root) upgraded, erased
# and installed again, by turns with systemd running (as its folder in /run
# shows), without it and without systemctl: its scripts disable the units
# on erase and stop them under systemd, have systemd read the unit files
# again and restart the units that run after an upgrade, and leave alone a
# unit that is not installed (the path unit that older packages shipped).
# An upgrade over an enabled path unit whose file is gone takes its link
# away and enables and starts the watch service in its place.
check_rpm_unit_scripts() {
  local root=$1 rpm=$2 unit commands
  local units=(quenvar-publish.timer quenvar-publish-watch.service quenvar-publish.service)
  local path_link=$root/etc/systemd/system/paths.target.wants/quenvar-publish.path
  local watch_link=$root/etc/systemd/system/multi-user.target.wants/quenvar-publish-watch.service
  mkdir -p "$root/run/systemd/system"
  commands=$(rpm_systemctl "$root" -U --replacepkgs "$rpm")
  check_systemctl "after an upgrade under systemd" "$commands" "$(
    echo systemctl daemon-reload
    for unit in "${units[@]}"; do echo "systemctl try-restart $unit"; done
  )"
  [ ! -e "$watch_link" ] && [ ! -L "$watch_link" ] || fail "an upgrade enabled the watch service"
  # The stand-in systemctl says that the path unit runs.
  mkdir -p "${path_link%/*}"
  ln -s /usr/lib/systemd/system/quenvar-publish.path "$path_link"
  commands=$(rpm_systemctl "$root" -U --replacepkgs "$rpm")
  check_systemctl "after an upgrade over an enabled path unit" "$commands" "$(
    echo systemctl daemon-reload
    for unit in "${units[@]}"; do echo "systemctl try-restart $unit"; done
    echo systemctl --quiet is-active quenvar-publish.path
    echo systemctl stop quenvar-publish.path
    echo systemctl daemon-reload
    echo systemctl start quenvar-publish-watch.service
  )"
  [ ! -e "$path_link" ] && [ ! -L "$path_link" ] || fail "the upgrade left the path unit's link"
  [ "$(readlink "$watch_link")" = /usr/lib/systemd/system/quenvar-publish-watch.service ] ||
    fail "the upgrade did not enable the watch service: $(ls -l "$watch_link" 2>&1)"
  grep -Fq 'quenvar-publish-watch.service, enabled in its place' "$scratch/rpm.err" ||
    fail "the upgrade did not say that the watch service took the path unit's place: $(cat "$scratch/rpm.err")"
  rm "$watch_link"
  commands=$(rpm_systemctl "$root" -e quenvar)
  check_systemctl "on erase under systemd" "$commands" "$(
    for unit in "${units[@]}"; do
      echo "systemctl --no-reload disable --now $unit"
      echo "systemctl reset-failed $unit"
    done
    echo systemctl daemon-reload
  )"
  [ ! -e "$root/usr/bin/quenvar-publish" ] || fail "rpm -e left usr/bin/quenvar-publish"
  rmdir "$root/run/systemd/system"
  check_systemctl "on installation" "$(rpm_systemctl "$root" -i "$rpm")" ""
  commands=$(rpm_systemctl "$root" -e quenvar)
  check_systemctl "on erase without systemd" "$commands" "$(
    for unit in "${units[@]}"; do
      echo "systemctl --no-reload disable $unit"
    done
  )"
  rpm_systemctl "$root" -i "$rpm" >/dev/null
  rm "$root/usr/bin/systemctl"
  rpm_systemctl "$root" -e quenvar >/dev/null
  [ ! -e "$root/usr/bin/quenvar-publish" ] || fail "rpm -e without systemctl left usr/bin/quenvar-publish"
}

# The packaged quenvar-publish publishes the example list's PAC file,
# quietly, and leaves it alone when it has not changed.
check_publish() {
  local root=$1 examples=$1/usr/share/doc/quenvar/examples
  rm -rf "$scratch/publish"
  mkdir "$scratch/publish"
  cp "$examples"/proxies.txt "$examples"/common.txt "$scratch/publish/"
  command -v pactester >/dev/null || fail "no pactester (Debian libpacparser1) for the check"
  local said before
  for run in first again; do
    said=$(cd "$scratch/publish" && "$root/usr/bin/quenvar-publish" proxies.txt out.pac 2>&1) ||
      fail "quenvar-publish failed ($run run): $said"
    [ -z "$said" ] || fail "quenvar-publish printed ($run run): $said"
    cmp "$examples/proxies.pac" "$scratch/publish/out.pac" || fail "published out.pac differs"
    [ "$run" = first ] && before=$(stat -c '%i %y' "$scratch/publish/out.pac")
  done
  [ "$(stat -c '%i %y' "$scratch/publish/out.pac")" = "$before" ] ||
    fail "an unchanged document was replaced"
  # The usage, printed for a wrong command line, is the man page's.
  local status=0
  "$root/usr/bin/quenvar-publish" 2>"$scratch/publish-usage.txt" || status=$?
  [ "$status" = 2 ] || fail "quenvar-publish without arguments: exit status $status"
  local man=$scratch/quenvar-publish.1
  gunzip -c "$root/usr/share/man/man1/quenvar-publish.1.gz" >"$man"
  groff -man -Tutf8 -ww -z "$man" 2>"$scratch/groff.err" || fail "groff failed on quenvar-publish.1"
  [ ! -s "$scratch/groff.err" ] || fail "groff warns: $(cat "$scratch/groff.err")"
  [ -s "$scratch/publish-usage.txt" ] || fail "quenvar-publish printed no usage"
  while IFS= read -r line; do
    grep -Fxq -- "$line" "$man" || fail "usage line not in quenvar-publish.1: $line"
  done <"$scratch/publish-usage.txt"
  # --help prints that usage on standard output, and --version the version
  # in the man page's title line.
  "$root/usr/bin/quenvar-publish" --help >"$scratch/publish-help.txt" ||
    fail "quenvar-publish --help failed"
  cmp -s "$scratch/publish-help.txt" "$scratch/publish-usage.txt" ||
    fail "quenvar-publish --help is not the usage: $(cat "$scratch/publish-help.txt")"
  out=$("$root/usr/bin/quenvar-publish" --version) || fail "quenvar-publish --version failed"
  grep -q "^\.TH .* \"Quenvar ${out#quenvar-publish }\" " "$man" || fail "version not in quenvar-publish.1: $out"
  check_publish_messages "$root/usr/bin/quenvar-publish" "$man"
}

# The publisher's refusals of a list are in the man page's DIAGNOSTICS, the
# list's name as NAME, without the ending that PAC was left as it was, with
# each backslash as roff's \e, each quote as \(dq and the size as one byte
# over the limit. No pactester is on PATH, so no answer of its is quoted.
check_publish_messages() {
  local program=$1 man=$2 dir=$scratch/publish-messages message
  rm -rf "$dir"
  mkdir "$dir"
  printf '\357\273\277192.0.2.10:3128\r\n' >"$dir/bom.txt"
  printf '\377\376a\000:\0001\000' >"$dir/utf16.txt"
  printf '256.1.1.1:80\n' >"$dir/octet.txt"
  printf 'http://192.0.2.10:3128\n' >"$dir/scheme.txt"
  printf 'DIRECT\r\n' >"$dir/keyword.txt"
  printf '192.0.2.10:3128 \r\n' >"$dir/space.txt"
  printf '192.0.2.10:0\n' >"$dir/port0.txt"
  for i in $(seq 1 45000); do printf '10.0.%d.%d:3128\n' $((i / 256 % 256)) $((i % 256)); done >"$dir/large.txt"
  for list in bom utf16 octet scheme keyword space port0 large; do
    message=$(cd "$dir" && PATH=$dir "$program" "$list.txt" out.pac 2>&1) &&
      fail "quenvar-publish took $list.txt"
    message=${message#quenvar-publish: }
    message=${message%; out.pac was left as it was}
    message=${message//$list.txt/NAME}
    message=${message//\\/\\e}
    message=${message//\"/\\(dq}
    message=$(sed 's/is [0-9,]* bytes, more/is 1,048,577 bytes, more/' <<<"$message")
    grep -Fxq -- ".B \"$message\"" "$man" || fail "message not in quenvar-publish.1: $message"
  done
}

# The man page quotes the program's messages byte for byte.
check_man_page() {
  local man=$1 program=$2
  groff -man -Tutf8 -ww -z "$man" 2>"$scratch/groff.err" || fail "groff failed"
  [ ! -s "$scratch/groff.err" ] || fail "groff warns: $(cat "$scratch/groff.err")"
  local out line
  out=$(run_in "$scratch" "$program")
  while IFS= read -r line; do
    grep -Fxq -- "$line" "$man" || fail "usage line not in the man page: $line"
  done < <(printf "%s" "${out%x}")
  # The version the program gives is the one in the man page's title line.
  out=$(run_in "$scratch" "$program" --version)
  grep -q "^\.TH .* \"${out%$'\n'x}\" " "$man" || fail "version not in the man page: ${out%x}"
  mkdir "$scratch/names" "$scratch/names/NAME"
  printf 'p\n' >"$scratch/names/list.txt"
  local messages=()
  out=$(run_in "$scratch/names" "$program" missing.txt out.pac)
  messages+=("${out%x}")
  out=$(run_in "$scratch/names" "$program" list.txt NAME)
  messages+=("${out%x}")
  out=$(run_in "$scratch/names" "$program" /proc/self/mem out.pac)
  messages+=("${out%x}")
  touch "$scratch/names/list.pac"
  for n in $(seq 1 98); do touch "$scratch/names/list.pa$n"; done
  out=$(run_in "$scratch/names" "$program" list.txt)
  messages+=("${out%x}")
  for message in "${messages[@]}"; do
    message=${message//missing.txt/NAME}
    message=${message//\/proc\/self\/mem/NAME}
    message=${message%$'\n'}
    grep -Fxq -- ".B \"$message\"" "$man" || fail "message not in the man page: $message"
  done
  # Texts that no run here can bring about are the program's own literals.
  for message in "Can't allocate memory!" "Internal program error!"; do
    grep -Fq -- "$message" "$program" || fail "the program has no text: $message"
    grep -Fxq -- ".B \"$message\"" "$man" || fail "message not in the man page: $message"
  done
}

case $kind in
  deb)
    debs=("$build"/quenvar_*_amd64.deb)
    [ -f "${debs[0]}" ] || fail "no .deb in $build"
    dpkg-deb --field "${debs[0]}" Package | grep -qx quenvar || fail "package name"
    # libstdc++ and libgcc are linked in: the program needs libc alone, and
    # the postinst adduser where systemd-sysusers is missing.
    depends=$(dpkg-deb --field "${debs[0]}" Depends)
    [[ $depends =~ ^adduser,\ libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "depends on more than libc and adduser: $depends"
    recommends=$(dpkg-deb --field "${debs[0]}" Recommends)
    [ "$recommends" = libpacparser1 ] || fail "recommends: $recommends"
    check_lintian "${debs[0]}"
    check_user_script "$(dpkg-deb --info "${debs[0]}" postinst)" 'adduser --system --group'
    dpkg -x "${debs[0]}" "$scratch/root"
    check_deb_layout "$scratch/root"
    program=$scratch/root/usr/bin/Quenvar
    [ -x "$program" ] || fail "no usr/bin/Quenvar in the package"
    [ -f "$scratch/root/usr/share/man/man1/Quenvar.1.gz" ] || fail "no man page in the package"
    man=$scratch/Quenvar.1
    gunzip -c "$scratch/root/usr/share/man/man1/Quenvar.1.gz" >"$man"
    check_examples "$scratch/root/usr/share/doc/quenvar/examples" $'\nOK\n' "$program"
    check_man_page "$man" "$program"
    check_publish "$scratch/root"
    ;;
  rpm)
    rpms=("$build"/quenvar-*.x86_64.rpm)
    debs=("$build"/quenvar_*_amd64.deb)
    [ -f "${rpms[0]}" ] && [ -f "${debs[0]}" ] || fail "no .rpm and .deb in $build"
    [ "$(rpm -qp --queryformat '%{NAME} %{VERSION}' "${rpms[0]}")" = "quenvar 1.0.0" ] ||
      fail "package name or version"
    check_rpmlint "${rpms[0]}"
    check_user_script "$(rpm -qp --scripts "${rpms[0]}")" 'useradd --system --user-group'
    check_same_files "${debs[0]}" "${rpms[0]}"
    make_script_root "$scratch/root"
    rpm_systemctl "$scratch/root" -i "${rpms[0]}" >/dev/null
    grep -Fxq 'systemd-sysusers quenvar.conf' "$scratch/root/commands.log" ||
      fail "the %post made no user: $(cat "$scratch/root/commands.log")"
    check_deb_layout "$scratch/root"
    check_examples "$scratch/root/usr/share/doc/quenvar/examples" $'\nOK\n' \
      "$scratch/root/usr/bin/Quenvar"
    check_publish "$scratch/root"
    check_rpm_unit_scripts "$scratch/root" "${rpms[0]}"
    ;;
  zip)
    (cd "$build" && cpack -G ZIP -B "$scratch/packages" >"$scratch/cpack.log") ||
      fail "cpack: $(cat "$scratch/cpack.log")"
    zips=("$scratch"/packages/quenvar-*.zip)
    [ -f "${zips[0]}" ] || fail "no .zip was made"
    unzip -q "${zips[0]}" -d "$scratch/root"
    top=("$scratch"/root/*)
    [ -f "${top[0]}/Quenvar.exe" ] || fail "no Quenvar.exe in the zip"
    [ -f "${top[0]}/quenvar-publish.exe" ] || fail "no quenvar-publish.exe in the zip"
    [ -f "${top[0]}/examples/iis/web.config" ] || fail "no examples/iis/web.config in the zip"
    [ -f "${top[0]}/README.md" ] || fail "no README.md in the zip"
    grep -q '^MIT License$' "${top[0]}/LICENSE" || fail "no MIT LICENSE in the zip"
    # The Windows console writes CR LF.
    check_examples "${top[0]}/examples" $'\r\nOK\r\n' "$launcher" "${top[0]}/Quenvar.exe"
    ;;
  *)
    fail "unknown package kind: $kind"
    ;;
esac
echo "package $kind: all checks passed"
