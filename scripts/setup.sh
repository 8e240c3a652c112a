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
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if ((${#missing[@]})); then
  echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi

# The app lock asks the desktop's user through the PAM service the build names;
# its file goes in as a package would put it, unless the system has one.
# (A build configured before the setting existed takes its default.)
pam_service="$(sed -n 's/^KELPBOX_PAM_SERVICE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
[[ -n "$pam_service" ]] || pam_service="$(sed -n 's/^set(KELPBOX_PAM_SERVICE "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")"
if [[ -n "$pam_service" && -d /etc/pam.d && ! -e "/etc/pam.d/$pam_service" && ! -e "/usr/lib/pam.d/$pam_service" ]]; then
  echo "Installing the PAM service file /etc/pam.d/$pam_service"
  $sudo install -m 644 "$root/scripts/kelpbox.pam" "/etc/pam.d/$pam_service"
fi
