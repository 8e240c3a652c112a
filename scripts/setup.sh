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

# The app lock asks the desktop's user through the PAM service the build names;
# its file goes in as a package would put it, unless the system has one.
# (A build configured before the setting existed takes its default.)
pam_service="$(sed -n 's/^KELPBOX_PAM_SERVICE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
[[ -n "$pam_service" ]] || pam_service="$(sed -n 's/^set(KELPBOX_PAM_SERVICE "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if [[ -n "$pam_service" && -d /etc/pam.d && ! -e "/etc/pam.d/$pam_service" && ! -e "/usr/lib/pam.d/$pam_service" ]]; then
  echo "Installing the PAM service file /etc/pam.d/$pam_service"
  $sudo install -m 644 "$root/scripts/kelpbox.pam" "/etc/pam.d/$pam_service"
fi
