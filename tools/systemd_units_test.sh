#!/usr/bin/env bash
# Checks the systemd units that the packages ship, as installed from the
# build tree into a scratch root, with the example drop-in's paths filled in
# to a scratch folder:
#   systemd_units_test.sh SOURCE_DIR BUILD_DIR
# - systemd-analyze verify accepts each unit with the drop-in, in that root
#   (the program, the man page and the targets the units name are there);
# - the service's command line, its variables taken from the unit and the
#   drop-in as systemd takes them, publishes the PAC file.
# No test here can start the units: that needs a running systemd, which a
# build machine or container does not have.
set -euo pipefail
source_dir=$1
build=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root=$scratch/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$scratch/install.log")"
units=$root/usr/lib/systemd/system
for unit in service path timer; do
  [ -f "$units/quenvar-publish.$unit" ] || fail "no quenvar-publish.$unit installed"
done
[ ! -e "$root/etc" ] || fail "the install puts files into /etc: $(find "$root/etc")"
# The targets that the units are ordered against and wanted by, as the
# machine's systemd has them.
cp /usr/lib/systemd/system/*.target "$units/"

# The example drop-in, with the user who runs the test and scratch paths.
user=$(id -un)
list=$root/etc/quenvar/proxies.txt
pac=$scratch/www/proxy.pac
mkdir -p "$root/etc/quenvar" "$scratch/www" "$root/etc/systemd/system/quenvar-publish.service.d"
cp "$source_dir/examples/proxies.txt" "$source_dir/examples/common.txt" "$root/etc/quenvar/"
dropin=$root/etc/systemd/system/quenvar-publish.service.d/local.conf
sed -e "s|^User=www-data\$|User=$user|" \
  -e "s|^Environment=QUENVAR_PAC=/var/www/pac/proxy.pac\$|Environment=QUENVAR_PAC=$pac|" \
  -e "s|^ReadWritePaths=/var/www/pac\$|ReadWritePaths=$scratch/www|" \
  -e "s|^Environment=QUENVAR_LIST=/etc/quenvar/proxies.txt\$|Environment=QUENVAR_LIST=$list|" \
  "$source_dir/examples/systemd/local.conf" >"$dropin"
for line in "User=$user" "Environment=QUENVAR_PAC=$pac" "ReadWritePaths=$scratch/www" \
  "Environment=QUENVAR_LIST=$list"; do
  grep -Fxq -- "$line" "$dropin" || fail "the example drop-in has no line to set: $line"
done

# Every unit with the drop-in; the man page named in Documentation= is
# looked up in the root's man folder.
for unit in quenvar-publish.service quenvar-publish.path quenvar-publish.timer; do
  if ! MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "$unit" \
    >"$scratch/verify.log" 2>&1; then
    fail "systemd-analyze verify $unit: $(cat "$scratch/verify.log")"
  fi
  [ ! -s "$scratch/verify.log" ] || fail "systemd-analyze verify $unit says: $(cat "$scratch/verify.log")"
done

# The service's command line as it stands: ExecStart= with the ${NAME}
# variables of its Environment= lines, the unit's first, then the drop-in's.
# The program is the one installed in the root.
declare -A environment=()
while IFS= read -r assignment; do
  environment[${assignment%%=*}]=${assignment#*=}
done < <(sed -n 's/^Environment=//p' "$units/quenvar-publish.service" "$dropin")
command_line=$(sed -n 's/^ExecStart=//p' "$units/quenvar-publish.service")
[ -n "$command_line" ] || fail "no ExecStart= in quenvar-publish.service"
read -r -a words <<<"$command_line"
for i in "${!words[@]}"; do
  for name in "${!environment[@]}"; do
    words[i]=${words[i]//\$\{$name\}/${environment[$name]}}
  done
  [[ ${words[i]} != *'$'* ]] || fail "ExecStart= word without a value: ${words[i]}"
done
[ "${words[0]}" = /usr/bin/quenvar-publish ] || fail "ExecStart= runs ${words[0]}"
words[0]=$root${words[0]}
(cd / && "${words[@]}") >"$scratch/run.out" 2>&1 || fail "${words[*]}: $(cat "$scratch/run.out")"
[ ! -s "$scratch/run.out" ] || fail "${words[*]} printed: $(cat "$scratch/run.out")"
cmp "$source_dir/examples/proxies.pac" "$pac" || fail "the service's command published another document"
echo "systemd units: verified, and the service's command line published $pac"
