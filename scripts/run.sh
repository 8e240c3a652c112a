#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cmake --build "$build" --target kelpbox
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  # No display: run inside a virtual one so the app still starts.
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/kelpbox" "$@"
fi
exec "$build/bin/kelpbox" "$@"
