#!/usr/bin/env bash
# Sourced by the other scripts: installs the Debian packages of
# scripts/packages.txt that are missing and configures the build tree, leaving
# $root and $build set. Fast and quiet when everything is there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELPBOX_BUILD_DIR:-$root/build}"
# Relative paths in the compiler cache let every checkout share it.
export CCACHE_BASEDIR="$root"

source "$root/scripts/packages.sh"
install_missing_packages "$root/scripts/packages.txt"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
