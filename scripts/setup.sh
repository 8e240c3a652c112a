#!/usr/bin/env bash
# Sourced by the other scripts: installs the Debian packages of
# scripts/packages.txt that are missing and configures the build tree, leaving
# $root and $build set. Fast and quiet when everything is there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELPBOX_BUILD_DIR:-$root/build}"
# Relative paths in the compiler cache let every checkout share it.
export CCACHE_BASEDIR="$root"

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages.txt" | sed '/^\s*$/d')
# One dpkg query for the whole list; a package dpkg does not know prints nothing.
declare -A installed=()
while read -r pkg status; do
  if [[ "$status" == "install ok installed" ]]; then installed[$pkg]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
