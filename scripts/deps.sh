#!/usr/bin/env bash
# Installs the Debian packages Brevano needs that are missing on this machine.
#   scripts/deps.sh build   what building needs
#   scripts/deps.sh run     building and running (with a virtual display)
#   scripts/deps.sh test    everything the tests need
set -euo pipefail

purpose=${1:-test}
build=(cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
       libx11-dev libxtst-dev libxfixes-dev libxrandr-dev libsecret-1-dev libsqlite3-dev libcurl4-openssl-dev
       nlohmann-json3-dev libsodium-dev libbrotli-dev)
run=(xvfb xauth openbox dbus-x11 dbus-daemon gnome-keyring)
test=(libgtest-dev libgmock-dev xdotool wmctrl xclip zenity x11-utils imagemagick python3 libsecret-tools chromium)

wanted=("${build[@]}")
case "$purpose" in
  build) ;;
  run) wanted+=("${run[@]}") ;;
  test) wanted+=("${run[@]}" "${test[@]}") ;;
  *) echo "usage: $0 build|run|test" >&2; exit 2 ;;
esac
command -v node >/dev/null 2>&1 || wanted+=(nodejs)
command -v npm >/dev/null 2>&1 || wanted+=(npm)

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
