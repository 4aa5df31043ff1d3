#!/usr/bin/env bash
# Builds Quenvar and runs every test. Installs the Debian packages the tests
# need when they are missing (needs root for that).
set -euo pipefail
cd "$(dirname "$0")/.."

apt_updated=no
# Installs each named Debian package that is not installed yet.
need_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  if [ "$apt_updated" = no ]; then
    apt-get update -q
    apt_updated=yes
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

need_packages cmake g++ make libgtest-dev
# The .deb test: CPack's dependency list, and the man page check.
need_packages dpkg-dev groff-base

# The PAC clients that the tests labelled "clients" run: pactester and
# headless Chromium.
need_packages libpacparser1 chromium

cmake --workflow --preset default

# Windows: the program cross-built with mingw-w64 and tested under Wine, with
# the CLI test programs of the default build above (label "windows").
need_packages g++-mingw-w64-x86-64 wine wine64 googletest locales unzip
cmake --preset windows
cmake --build --preset windows
ctest --preset windows
