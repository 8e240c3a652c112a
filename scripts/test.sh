#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: headless
# Qt, a virtual X display for the app smoke test, and a private D-Bus session
# with an unlocked keyring for the key-storage test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# KELPBOX_BUILD_TARGETS: build only these (scripts/sanitize sets it for -L).
cmake --build "$build" ${KELPBOX_BUILD_TARGETS:+--target $KELPBOX_BUILD_TARGETS}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME

jobs="$(nproc)"
cd "$build"
exec dbus-run-session -- bash -c '
  echo -n kelpbox-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  exec xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure --timeout 300 -j"$0" "${@}"
' "$jobs" "$@"
