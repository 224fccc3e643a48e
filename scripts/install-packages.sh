# Sourced by the scripts that install Debian packages (bootstrap.sh, fuzz.sh). install_packages NAME...
# installs those of the named packages that are not installed yet. Run as another user, it names the
# one command to run as root and returns 1. The caller defines log().
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    log "missing packages: ${missing[*]}"
    log "run as root: apt-get update && apt-get install -y ${missing[*]}"
    return 1
  fi
  log "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
