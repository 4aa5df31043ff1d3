#!/usr/bin/env bash
# Checks the systemd units that the packages ship, as installed from the
# build tree into scratch roots with the prefixes /usr (the packages') and
# /usr/local (a source install):
#   systemd_units_test.sh SOURCE_DIR BUILD_DIR
# - the units name the program under the install's prefix, and the install
#   puts nothing into /etc and no lintian file anywhere;
# - systemd-analyze verify accepts each unit, as installed and with every
#   line of the example drop-in taken up, its paths set to a scratch folder
#   (the program, the man page and the targets the units name are there);
# - the service's command line, its variables taken from the unit and the
#   drop-in and expanded as systemd does, is the program with the list and
#   PAC alone as installed, and publishes the PAC file with the drop-in.
# tools/systemd_boot_test.sh starts the units under a running systemd.
set -euo pipefail
source_dir=$1
build=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Prints the words of the service's ExecStart= in root $1 with the
# Environment= lines of the unit and then of the drop-ins $2...: ${NAME} is
# one word even when empty, $NAME is split at white space into none or more.
command_words() {
  local root=$1 prefix=$2
  shift 2
  declare -A environment=()
  local assignment
  while IFS= read -r assignment; do
    environment[${assignment%%=*}]=${assignment#*=}
  done < <(sed -n 's/^Environment=//p' "$root$prefix/lib/systemd/system/quenvar-publish.service" "$@")
  local command_line word name
  command_line=$(sed -n 's/^ExecStart=//p' "$root$prefix/lib/systemd/system/quenvar-publish.service")
  [ -n "$command_line" ] || fail "no ExecStart= in quenvar-publish.service"
  read -r -a words <<<"$command_line"
  for word in "${words[@]}"; do
    if [[ $word =~ ^\$\{([A-Z_]+)\}$ ]]; then
      name=${BASH_REMATCH[1]}
      [ -n "${environment[$name]+set}" ] || fail "ExecStart= names $name, which no line sets"
      printf '%s\n' "${environment[$name]}"
    elif [[ $word =~ ^\$([A-Z_]+)$ ]]; then
      name=${BASH_REMATCH[1]}
      [ -n "${environment[$name]+set}" ] || fail "ExecStart= names $name, which no line sets"
      local part
      for part in ${environment[$name]}; do printf '%s\n' "$part"; done
    elif [[ $word == *'$'* ]]; then
      fail "ExecStart= word in a form this test does not expand: $word"
    else
      printf '%s\n' "$word"
    fi
  done
}

# Fails unless systemd-analyze verify accepts every unit in root $1 without
# a word; the man page named in Documentation= is looked up in the root.
verify_units() {
  local root=$1 prefix=$2 unit
  for unit in quenvar-publish.service quenvar-publish.path quenvar-publish.timer; do
    if ! MANPATH=$root$prefix/share/man systemd-analyze verify --root="$root" "$unit" \
      >"$scratch/verify.log" 2>&1; then
      fail "systemd-analyze verify $unit ($prefix): $(cat "$scratch/verify.log")"
    fi
    [ ! -s "$scratch/verify.log" ] ||
      fail "systemd-analyze verify $unit ($prefix) says: $(cat "$scratch/verify.log")"
  done
}

# Installs into a scratch root with prefix $1 and checks what it holds.
check_install() {
  local prefix=$1 root=$scratch/root-${1//\//_}
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install --prefix $prefix: $(cat "$scratch/install.log")"
  local units=$root$prefix/lib/systemd/system
  for unit in service path timer; do
    [ -f "$units/quenvar-publish.$unit" ] || fail "no quenvar-publish.$unit installed under $prefix"
  done
  [ -f "$root$prefix/lib/sysusers.d/quenvar.conf" ] || fail "no sysusers.d file under $prefix"
  [ ! -e "$root/etc" ] || fail "the install puts files into /etc: $(find "$root/etc")"
  [ -z "$(find "$root" -path '*lintian*')" ] || fail "lintian files installed: $(find "$root" -path '*lintian*')"
  grep -Fq "# $prefix/share/doc/quenvar/examples/systemd/local.conf" "$units/quenvar-publish.service" ||
    fail "quenvar-publish.service names the example drop-in elsewhere than under $prefix"
  # The targets that the units are ordered against and wanted by, as the
  # machine's systemd has them.
  mkdir -p "$root/usr/lib/systemd/system"
  cp /usr/lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
  verify_units "$root" "$prefix"

  # As installed: the program, the list and PAC, and no empty word.
  local expected=("$prefix/bin/quenvar-publish" /etc/quenvar/proxies.txt /var/lib/quenvar/proxy.pac)
  mapfile -t words < <(command_words "$root" "$prefix")
  [ "${words[*]@Q}" = "${expected[*]@Q}" ] || fail "ExecStart= runs: ${words[*]@Q}"

  # The example drop-in, every line taken up, with scratch paths, a common
  # file that is not the list's common.txt, and --no-check.
  local list=$root/etc/quenvar/proxies.txt common=$root/etc/quenvar/other-common.txt
  local pac=$scratch/www${prefix//\//_}/proxy.pac
  mkdir -p "$root/etc/quenvar" "${pac%/*}" "$root/etc/systemd/system/quenvar-publish.service.d"
  cp "$source_dir/examples/proxies.txt" "$list"
  cp "$source_dir/examples/common.txt" "$common"
  local dropin=$root/etc/systemd/system/quenvar-publish.service.d/local.conf
  sed -e "s|^#Environment=QUENVAR_PAC=/srv/quenvar/proxy.pac\$|Environment=QUENVAR_PAC=$pac|" \
    -e "s|^#ReadWritePaths=/srv/quenvar\$|ReadWritePaths=${pac%/*}|" \
    -e "s|^#Environment=QUENVAR_LIST=/etc/quenvar/proxies.txt\$|Environment=QUENVAR_LIST=$list|" \
    -e "s|^#Environment=QUENVAR_COMMON=/etc/quenvar/common-for-libproxy.txt\$|Environment=QUENVAR_COMMON=$common|" \
    -e "s|^#\(Environment=QUENVAR_OPTIONS=--no-check\)\$|\1|" \
    "$source_dir/examples/systemd/local.conf" >"$dropin"
  for line in "Environment=QUENVAR_PAC=$pac" "ReadWritePaths=${pac%/*}" \
    "Environment=QUENVAR_LIST=$list" "Environment=QUENVAR_COMMON=$common" \
    Environment=QUENVAR_OPTIONS=--no-check; do
    grep -Fxq -- "$line" "$dropin" || fail "the example drop-in has no line to take up: #$line"
  done
  verify_units "$root" "$prefix"
  mapfile -t words < <(command_words "$root" "$prefix" "$dropin")
  expected=("$prefix/bin/quenvar-publish" --no-check "$list" "$pac" "$common")
  [ "${words[*]@Q}" = "${expected[*]@Q}" ] || fail "ExecStart= with the drop-in runs: ${words[*]@Q}"
  # The program installed in the root.
  words[0]=$root${words[0]}
  (cd / && "${words[@]}") >"$scratch/run.out" 2>&1 || fail "${words[*]}: $(cat "$scratch/run.out")"
  [ ! -s "$scratch/run.out" ] || fail "${words[*]} printed: $(cat "$scratch/run.out")"
  cmp "$source_dir/examples/proxies.pac" "$pac" || fail "the service's command published another document"
}

for prefix in /usr /usr/local; do
  check_install "$prefix"
done
echo "systemd units: verified under /usr and /usr/local, and the service's command line published"
