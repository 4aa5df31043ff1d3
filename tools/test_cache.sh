#!/usr/bin/env bash
# Prints the folder where the tests keep what they fetch and make once (the
# Debian roots, the package build's sysroot) between runs:
# QUENVAR_TEST_CACHE when set, else /var/cache/quenvar-tests for root and
# the user's own cache folder for anyone else.
set -euo pipefail
if [ -n "${QUENVAR_TEST_CACHE:-}" ]; then
  echo "$QUENVAR_TEST_CACHE"
elif [ "$(id -u)" -eq 0 ]; then
  echo /var/cache/quenvar-tests
else
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/quenvar-tests"
fi
