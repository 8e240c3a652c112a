# Sourced by the scripts: install_missing_packages LIST... installs the Debian
# packages named in the LIST files (one a line, # comments) that are missing.
# One dpkg query for all of them, so it is fast and quiet when all are there.
install_missing_packages() {
  local wanted=() missing=() pkg status
  mapfile -t wanted < <(cat "$@" | grep -v '^\s*#' | sed '/^\s*$/d')
  local -A installed=()
  # A package dpkg does not know prints nothing.
  while read -r pkg status; do
    if [[ "$status" == "install ok installed" ]]; then installed[$pkg]=1; fi
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null)
  for pkg in "${wanted[@]}"; do
    [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
  local sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
