#!/usr/bin/env bash
# Builds a package with CPack, unpacks it into a scratch folder and runs the
# program it holds on the example list it ships.
#   package_test.sh deb BUILD_DIR          the Linux .deb (with the man page)
#   package_test.sh zip BUILD_DIR LAUNCHER  the Windows .zip, run by LAUNCHER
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

# The PAC file the example list and its common.txt give, as on disk.
expected_pac() {
  printf '%s\r\n' 'function FindProxyForURL(url, host)' '{' \
    ' if (isPlainHostName(host) || dnsDomainIs(host, ".example.internal"))' \
    '  return "DIRECT";' ''
  printf '%s' ' return "PROXY 192.0.2.10:3128; PROXY 192.0.2.11:3128; PROXY 198.51.100.7:8080; ";'
  printf '\r\n}'
}

# Runs the program in folder $1 with the remaining words; prints its output
# with every byte kept, and fails on any exit status but 0.
run_in() {
  local folder=$1
  shift
  (cd "$folder" && "$@" && printf x) || fail "exit status $? from $*"
}

# Checks the program on the shipped examples: expected console text $1.
check_examples() {
  local examples=$1 expected_console=$2
  shift 2
  mkdir "$scratch/work"
  cp "$examples"/proxies.txt "$examples"/common.txt "$scratch/work/"
  local out
  out=$(run_in "$scratch/work" "$@" proxies.txt)
  [ "${out%x}" = "$expected_console" ] || fail "console: $(printf '%q' "${out%x}")"
  cmp <(expected_pac) "$scratch/work/proxies.pac" || fail "proxies.pac differs"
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
    (cd "$build" && cpack -G DEB -B "$scratch/packages" >"$scratch/cpack.log") ||
      fail "cpack: $(cat "$scratch/cpack.log")"
    debs=("$scratch"/packages/quenvar_*.deb)
    [ -f "${debs[0]}" ] || fail "no .deb was made"
    dpkg-deb --field "${debs[0]}" Package | grep -qx quenvar || fail "package name"
    dpkg -x "${debs[0]}" "$scratch/root"
    program=$scratch/root/usr/bin/Quenvar
    [ -x "$program" ] || fail "no usr/bin/Quenvar in the package"
    man=$scratch/root/usr/share/man/man1/Quenvar.1
    [ -f "$man" ] || fail "no man page in the package"
    check_examples "$scratch/root/usr/share/doc/Quenvar/examples" $'\nOK\n' "$program"
    check_man_page "$man" "$program"
    ;;
  zip)
    (cd "$build" && cpack -G ZIP -B "$scratch/packages" >"$scratch/cpack.log") ||
      fail "cpack: $(cat "$scratch/cpack.log")"
    zips=("$scratch"/packages/quenvar-*.zip)
    [ -f "${zips[0]}" ] || fail "no .zip was made"
    unzip -q "${zips[0]}" -d "$scratch/root"
    top=("$scratch"/root/*)
    [ -f "${top[0]}/Quenvar.exe" ] || fail "no Quenvar.exe in the zip"
    [ -f "${top[0]}/README.md" ] || fail "no README.md in the zip"
    # The Windows console writes CR LF.
    check_examples "${top[0]}/examples" $'\r\nOK\r\n' "$launcher" "${top[0]}/Quenvar.exe"
    ;;
  *)
    fail "unknown package kind: $kind"
    ;;
esac
echo "package $kind: all checks passed"
