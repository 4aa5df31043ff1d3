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
#   PAC alone as installed, and publishes the PAC file with the drop-in;
# - the watch service runs the same command with --watch, in the same
#   sandbox; its command publishes with the drop-in, publishes again after
#   a change, ends with 0 on SIGTERM, and makes no system call, its
#   pactester's included, that the units' filter takes away.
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

# Prints the words of the ExecStart= of unit $3 in root $1 under prefix $2
# with the Environment= lines of the unit and then of the drop-ins $4...:
# ${NAME} is one word even when empty, $NAME is split at white space into
# none or more.
command_words() {
  local root=$1 prefix=$2 unit=$3
  shift 3
  declare -A environment=()
  local assignment
  while IFS= read -r assignment; do
    environment[${assignment%%=*}]=${assignment#*=}
  done < <(sed -n 's/^Environment=//p' "$root$prefix/lib/systemd/system/$unit" "$@")
  local command_line word name
  command_line=$(sed -n 's/^ExecStart=//p' "$root$prefix/lib/systemd/system/$unit")
  [ -n "$command_line" ] || fail "no ExecStart= in $unit"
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
  for unit in quenvar-publish.service quenvar-publish-watch.service quenvar-publish.timer; do
    if ! MANPATH=$root$prefix/share/man systemd-analyze verify --root="$root" "$unit" \
      >"$scratch/verify.log" 2>&1; then
      fail "systemd-analyze verify $unit ($prefix): $(cat "$scratch/verify.log")"
    fi
    [ ! -s "$scratch/verify.log" ] ||
      fail "systemd-analyze verify $unit ($prefix) says: $(cat "$scratch/verify.log")"
  done
}

# Prints the [Service] settings of unit file $1, comments left out, but
# those that make a watch of a oneshot (its type and how it is told apart,
# restarted and stopped) and ExecStart=, which command_words compares.
sandbox_settings() {
  sed -n '/^\[Service\]$/,/^\[/p' "$1" | grep -v -e '^#' -e '^$' -e '^\[' |
    grep -v -E '^(Type|NotifyAccess|ExecStart|Restart|RestartSec|TimeoutStopSec)='
}

# Prints the system calls of filter group or call $1, its groups expanded,
# one a line.
declare -A group_calls=()
calls_of() {
  local name=$1 entry
  if [[ $name != @* ]]; then
    echo "$name"
    return
  fi
  if [ -z "${group_calls[$name]+set}" ]; then
    local listed calls=""
    listed=$(systemd-analyze syscall-filter --no-pager "$name") || fail "systemd-analyze syscall-filter $name"
    while read -r entry; do
      case $entry in
        '' | '#'* | "$name") ;;
        *) calls+=$(calls_of "$entry")$'\n' ;;
      esac
    done <<<"$listed"
    group_calls[$name]=$calls
  fi
  printf '%s' "${group_calls[$name]}"
}

# Prints the system calls that the SystemCallFilter= lines of unit file $1
# allow, one a line: those of its lists, less those of its ~ lists.
allowed_calls() {
  local line word allowed="" denied=""
  while IFS= read -r line; do
    local deny=no
    if [[ $line == '~'* ]]; then
      deny=yes
      line=${line#\~}
    fi
    for word in $line; do
      if [ "$deny" = yes ]; then denied+=$(calls_of "$word")$'\n'; else allowed+=$(calls_of "$word")$'\n'; fi
    done
  done < <(sed -n 's/^SystemCallFilter=//p' "$1")
  [ -n "$allowed" ] || fail "$1 has no SystemCallFilter= list"
  comm -23 <(grep -v '^$' <<<"$allowed" | LC_ALL=C sort -u) <(grep -v '^$' <<<"$denied" | LC_ALL=C sort -u)
}

# Waits up to 10 s until file $1 holds the bytes of file $2.
wait_for_bytes() {
  for _ in $(seq 1 100); do
    cmp -s "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# Runs the watch's command words $4... under strace, with the list $1, PAC
# $2 and common file $3 that they name: it publishes at once, publishes
# again after the list changed, prints nothing and ends with 0 on SIGTERM.
# Prints the system calls that it and its pactester made, one a line.
traced_watch() {
  local list=$1 pac=$2 common=$3
  shift 3
  local trace=$scratch/watch.trace expected=$scratch/expected tracer tracee status=0
  rm -rf "$pac" "$expected"
  mkdir "$expected"
  cp "$list" "$expected/proxies.txt"
  "$build/Quenvar" "$expected/proxies.txt" "$expected/first.pac" "$common" >/dev/null
  # The notify socket is not there: the datagram's calls are made all the same.
  # LeakSanitizer cannot run under ptrace: a sanitized build's watch would
  # end with its fatal error in place of its exit status.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    NOTIFY_SOCKET=$scratch/no-notify-socket strace -f -qq -o "$trace" -- "$@" >"$scratch/watch.out" 2>&1 &
  tracer=$!
  wait_for_bytes "$pac" "$expected/first.pac" ||
    fail "the watch published nothing at its start: $(cat "$scratch/watch.out")"
  printf '198.51.100.99:8080\r\n' | tee -a "$expected/proxies.txt" >>"$list"
  "$build/Quenvar" "$expected/proxies.txt" "$expected/changed.pac" "$common" >/dev/null
  wait_for_bytes "$pac" "$expected/changed.pac" ||
    fail "the watch did not publish the changed list: $(cat "$scratch/watch.out")"
  tracee=$(cat "/proc/$tracer/task/$tracer/children" 2>/dev/null || true)
  [ -n "$tracee" ] || fail "no watch process under strace"
  kill -TERM "${tracee%% *}"
  wait "$tracer" || status=$?
  [ "$status" -eq 0 ] || fail "the watch ended with $status on SIGTERM: $(cat "$scratch/watch.out")"
  [ ! -s "$scratch/watch.out" ] || fail "the watch printed: $(cat "$scratch/watch.out")"
  sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$trace" | LC_ALL=C sort -u
}

# Installs into a scratch root with prefix $1 and checks what it holds.
check_install() {
  local prefix=$1 root=$scratch/root-${1//\//_}
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install --prefix $prefix: $(cat "$scratch/install.log")"
  local units=$root$prefix/lib/systemd/system
  for unit in quenvar-publish.service quenvar-publish-watch.service quenvar-publish.timer; do
    [ -f "$units/$unit" ] || fail "no $unit installed under $prefix"
  done
  [ -f "$root$prefix/lib/sysusers.d/quenvar.conf" ] || fail "no sysusers.d file under $prefix"
  [ ! -e "$root/etc" ] || fail "the install puts files into /etc: $(find "$root/etc")"
  [ -z "$(find "$root" -path '*lintian*')" ] || fail "lintian files installed: $(find "$root" -path '*lintian*')"
  for unit in quenvar-publish.service quenvar-publish-watch.service; do
    grep -Fq "$prefix/share/doc/quenvar/examples/systemd/local.conf" "$units/$unit" ||
      fail "$unit names the example drop-in elsewhere than under $prefix"
  done
  # The watch runs in the oneshot's sandbox, whatever changes in either.
  diff <(sandbox_settings "$units/quenvar-publish.service") \
    <(sandbox_settings "$units/quenvar-publish-watch.service") >"$scratch/sandbox.diff" ||
    fail "the two services' sandboxes differ ($prefix): $(cat "$scratch/sandbox.diff")"
  # The targets that the units are ordered against and wanted by, as the
  # machine's systemd has them.
  mkdir -p "$root/usr/lib/systemd/system"
  cp /usr/lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
  verify_units "$root" "$prefix"

  # As installed: the program, the list and PAC, and no empty word.
  local expected=("$prefix/bin/quenvar-publish" /etc/quenvar/proxies.txt /var/lib/quenvar/proxy.pac)
  mapfile -t words < <(command_words "$root" "$prefix" quenvar-publish.service)
  [ "${words[*]@Q}" = "${expected[*]@Q}" ] || fail "ExecStart= runs: ${words[*]@Q}"
  expected=("$prefix/bin/quenvar-publish" --watch /etc/quenvar/proxies.txt /var/lib/quenvar/proxy.pac)
  mapfile -t words < <(command_words "$root" "$prefix" quenvar-publish-watch.service)
  [ "${words[*]@Q}" = "${expected[*]@Q}" ] || fail "the watch's ExecStart= runs: ${words[*]@Q}"

  # The example drop-in, every line taken up, with scratch paths, a common
  # file that is not the list's common.txt, and --no-check.
  local list=$root/etc/quenvar/proxies.txt common=$root/etc/quenvar/other-common.txt
  local pac=$scratch/www${prefix//\//_}/proxy.pac
  mkdir -p "$root/etc/quenvar" "${pac%/*}" "$root/etc/systemd/system/quenvar-publish.service.d" \
    "$root/etc/systemd/system/quenvar-publish-watch.service.d"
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
  # The same drop-in for the watch, as the README says.
  local watch_dropin=$root/etc/systemd/system/quenvar-publish-watch.service.d/local.conf
  cp "$dropin" "$watch_dropin"
  verify_units "$root" "$prefix"
  mapfile -t words < <(command_words "$root" "$prefix" quenvar-publish.service "$dropin")
  expected=("$prefix/bin/quenvar-publish" --no-check "$list" "$pac" "$common")
  [ "${words[*]@Q}" = "${expected[*]@Q}" ] || fail "ExecStart= with the drop-in runs: ${words[*]@Q}"
  # The program installed in the root.
  words[0]=$root${words[0]}
  (cd / && "${words[@]}") >"$scratch/run.out" 2>&1 || fail "${words[*]}: $(cat "$scratch/run.out")"
  [ ! -s "$scratch/run.out" ] || fail "${words[*]} printed: $(cat "$scratch/run.out")"
  cmp "$source_dir/examples/proxies.pac" "$pac" || fail "the service's command published another document"

  # The watch's: the same words after --watch. It runs here without
  # --no-check, as by default, so that pactester's calls are traced too.
  mapfile -t words < <(command_words "$root" "$prefix" quenvar-publish-watch.service "$watch_dropin")
  expected=("$prefix/bin/quenvar-publish" --watch --no-check "$list" "$pac" "$common")
  [ "${words[*]@Q}" = "${expected[*]@Q}" ] || fail "the watch's ExecStart= with the drop-in runs: ${words[*]@Q}"
  command -v pactester >/dev/null || fail "no pactester (Debian libpacparser1) for the watch's check"
  local calls forbidden
  calls=$(traced_watch "$list" "$pac" "$common" "$root${words[0]}" --watch "$list" "$pac" "$common")
  forbidden=$(comm -23 <(echo "$calls") <(allowed_calls "$units/quenvar-publish-watch.service"))
  [ -z "$forbidden" ] || fail "the watch makes calls that its filter takes away ($prefix): $forbidden"
}

for prefix in /usr /usr/local; do
  check_install "$prefix"
done
echo "systemd units: verified under /usr and /usr/local, the service's command line published," \
  "the watch's in the same sandbox, published twice and within its system call filter"
