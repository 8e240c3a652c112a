#!/usr/bin/env bash
# Fails when a library includes a header of a library above it, or reaches
# out of its folder with "../". Dependencies point down only:
#   base <- providers, korallo <- models, data <- state, navigation, app <- core, features
set -euo pipefail
src="${1:?usage: layering_check.sh SRC_DIR}"
declare -A allowed=(
  [base]="base"
  [providers]="base providers"
  [korallo]="base korallo"
  [models]="base korallo models data"
  [data]="base korallo models data"
  [state]="base providers korallo models data state navigation app"
  [navigation]="base providers korallo models data state navigation app"
  [app]="base providers korallo models data state navigation app"
  [core]="base providers korallo models data state navigation app core features"
  [features]="base providers korallo models data state navigation app core features"
)
status=0
while IFS= read -r line; do
  file="${line%%:*}"
  rel="${file#"$src"/}"
  top="${rel%%/*}"
  [[ "$rel" == */* ]] || continue  # main.cpp sits above every library
  # The shell's own match: a process per line made this take minutes.
  [[ "${line#*:}" =~ \#[[:space:]]*include[[:space:]]+\"([^\"]+)\" ]] || continue
  target="${BASH_REMATCH[1]}"
  if [[ "$target" == *../* ]]; then
    echo "$rel: includes \"$target\" through a parent folder"; status=1; continue
  fi
  [[ "$target" == */* ]] || continue  # a header beside the file
  dep="${target%%/*}"
  [[ -n "${allowed[$dep]+x}" ]] || continue  # not one of ours
  if [[ -z "${allowed[$top]+x}" ]]; then
    echo "$rel: folder $top has no place in the layering; add it to tests/layering_check.sh"; status=1; continue
  fi
  if [[ " ${allowed[$top]} " != *" $dep "* ]]; then
    echo "$rel: $top may not include $target"; status=1
  fi
done < <(grep -rHE '^\s*#\s*include\s+"' "$src" --include='*.h' --include='*.cpp')
exit $status
