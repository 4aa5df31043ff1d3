#!/usr/bin/env bash
# Builds Quenvar and runs every test. Installs the Debian packages the tests
# need when they are missing (needs root for that).
#
# How long it took, as last measured (figures of one machine on one day:
# measure again when they matter):
#
# - The whole command: on a 15-core machine held to two cores
#   (taskset -c 0,1 bash .ci/run, with other work running beside it), with
#   the Debian packages already installed but the Debian roots and the
#   sysroot made afresh in an empty QUENVAR_TEST_CACHE, it took 926 s (about
#   15 1/2 minutes) and ended with exit status 0. The builds (default,
#   package, Windows, sanitize, fuzz, bench) and the clean-clone builds of
#   the reproducibility test take most of it; the default build's tests took
#   167 s, the Windows tests under Wine 41 s and the sanitized tests 108 s.
#   A fresh machine first downloads and installs the packages below, which
#   that figure leaves out; on a machine that already has them, the command
#   skips the installs.
# - The client table takes most of the time of the label "clients": on 15
#   cores, four at a time, ctest --preset default -L clients took about 58 s,
#   nearly all of it the Firefox column, which starts Firefox once per row
#   (58 s, about a minute; Chromium's 7 s, Node's 3 s, pactester's and
#   libproxy's under 1 s), and the WinHTTP column from the Windows build,
#   which runs Wine once per row, 7 s.
# - The other client tests take little time: on 15 cores the 19 Linux ones
#   took about 2 s, four at a time (about 6.7 s added up, 3 s of it two tests
#   of the test helpers that wait on purpose: a Firefox page 0.7 to 0.9 s, a
#   Chromium page about 0.4 s, each Node test under 0.4 s, libproxy and
#   pactester under 0.2 s), and npm ci about 1 s. The WinHTTP tests took 1.0
#   to 4.8 s by themselves (the most when Wine starts afresh), and 15 to 23 s
#   in the whole Windows run, where they share the Wine server with the other
#   Windows tests. The sanitizer build runs the Linux client tests once more,
#   in about the same time.
# - systemd.boot (tools/systemd_boot_test.sh) takes 2 1/4 to 3 minutes once
#   its Debian 12 root is made (134 to 170 s in six runs on 15 cores, the
#   most with the package tests running beside it), and about a minute more
#   to make the root. Nearly two minutes of it are the 100 edit sequences,
#   whose pauses and one-second slow writes are fixed sleeps; the slowest
#   sequence of a run was published 244 to 378 ms after its last write (the
#   200 ms settle time, then a publish); 233 ms on average in a run whose
#   every time was kept.
# - systemd.units takes about 4 s, the watch under strace included.
# - tools/debian11_test.sh makes its Debian 11 root once, in about 40 s.
# - package.fresh_debian12 (tools/package_fresh_root_test.sh) took 25 s with
#   its Debian 12 root made, nearly all of it the README's package command
#   (a serial build, and the sysroot fetched again), and 71 s when it made
#   the root first (debootstrap, then apt-get fetching 123 MB of packages).
# - The watch tests (PublishWatch, label "publish") took about 4.6 s added
#   up, 1.4 s four at a time on 15 cores, most of it waits for what must not
#   happen (a half-written list 0.5 s, a second publish 1 s) and the lock
#   test's 1 s bound; the six of them that run under Wine about 3.7 s; the
#   watch's benchmark smoke (bench/watch_latency.sh --smoke) about 1 s. The
#   watch's latency itself: bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

# The stages that have passed, named on the last line. A stage that fails
# ends the script (set -e) before that line: so every command of a stage
# stands alone, since set -e lets a failure on the left of && go by.
passed=()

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
# The .deb test: CPack's dependency list, the man page check and lintian.
need_packages dpkg-dev groff-base lintian
# The package builds, which the package tests make too: clang and lld against
# a sysroot of Debian 11 packages, fetched by apt-get download under the
# bullseye keys of debian-archive-keyring.
need_packages clang-14 lld-14 debian-archive-keyring
# The .rpm test: rpmbuild (for CPack), rpmlint, gpg to sign a copy as a
# distributor would, cpio to unpack it; systemd-analyze for the units' test.
need_packages rpm rpmlint gnupg cpio systemd
# The reproducibility test (label "package" as well) builds the .deb and the
# Windows .zip again in clones of the commit, so the default build's tests
# need git, the cross compiler and Wine. Info-ZIP's zip writes every .zip.
need_packages git zip g++-mingw-w64-x86-64 wine wine64 unzip

# The PAC clients that the tests labelled "clients" run: pactester, headless
# Chromium and Firefox, libproxy's proxy tool with its JavaScriptCore PAC
# runner, and Node's PAC stack from npm at the versions that
# clienttests/node/package-lock.json pins. Node comes from Debian only when
# the machine has none: a Node of its own brings its own npm.
need_packages libpacparser1 chromium firefox-esr libproxy-tools libproxy1-plugin-webkit
command -v npm >/dev/null || need_packages nodejs npm
(cd clienttests/node && npm ci --no-audit --no-fund --loglevel=error)
# nginx, which the tests start with the shipped snippet examples/nginx/quenvar.conf,
# and tinyproxy, the proxy the clients fetch pages through (tinyproxy-bin: the
# program alone, without the system service of the package tinyproxy).
need_packages nginx-light tinyproxy-bin
# strace, through which the publish tests see the order of quenvar-publish's
# flushes and rename, and hold its rename back while a signal comes.
need_packages strace
# debootstrap, which makes the Debian roots that the package and systemd tests
# install into (tools/debian_root.sh); iproute2 and util-linux's unshare and
# nsenter, with which the systemd test boots one.
need_packages debootstrap iproute2 util-linux
# libcurl, the tests' HTTP client for those servers.
need_packages libcurl4-openssl-dev

cmake --workflow --preset default
passed+=("default (build and ctest)")

# Windows: the program cross-built with mingw-w64 and tested under Wine, with
# the CLI test programs of the default build above (label "windows").
need_packages g++-mingw-w64-x86-64 wine wine64 googletest locales unzip
cmake --preset windows
cmake --build --preset windows
ctest --preset windows
passed+=("windows (build and ctest under Wine)")

# --- Reliability: sanitizers, fuzzing, benchmark smoke ---------------------
# The whole suite again under AddressSanitizer and UBSan; each fuzz target
# for a short bounded run; the benchmarks once on small lists, checking only
# that they work, that awk and Quenvar write the same bytes, that a checked
# publish puts the converter's bytes in place, and that each publish of the
# watch's benchmark does.
need_packages clang-14 libclang-rt-14-dev libbenchmark-dev mawk util-linux
cmake --preset fuzz
cmake --build --preset fuzz
bash fuzz/run.sh "${QUENVAR_FUZZ_SECONDS:-20}"
passed+=("fuzz (build and run)")
cmake --preset bench
cmake --build --preset bench
build/bench/bench/quenvar_stage_bench --benchmark_filter='/100000$' --benchmark_min_time=0.01
bash bench/whole_run.sh --smoke 10000 100000
bash bench/check_cost.sh --smoke 2000
bash bench/watch_latency.sh --smoke
passed+=("bench smoke")
# Last, so that the run ends on the test summary and the line after it.
cmake --workflow --preset sanitize
passed+=("sanitize (build and ctest)")

printf -v stages '%s, ' "${passed[@]}"
echo "tools/test.sh: all stages passed: ${stages%, }"
