#!/usr/bin/env bash
# Builds and runs Brevano. Without a display it starts a virtual one (Xvfb
# with a window manager) and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
DEPS=run "$root/scripts/build.sh"
binary=${BUILD_DIR:-$root/build}/brevano

if [[ -n "${DISPLAY:-}" ]]; then
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then exec dbus-run-session -- "$binary" "$@"; fi
  exec "$binary" "$@"
fi

echo "No display found: starting a virtual display (Xvfb) for Brevano."
fd_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$fd_file" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$fd_file"' EXIT
for _ in $(seq 100); do [[ -s "$fd_file" ]] && break; sleep 0.05; done
display=$(head -n1 "$fd_file")
[[ -n "$display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
echo "Virtual display is $DISPLAY (screenshot: import -window root shot.png)."
dbus-run-session -- bash -c 'openbox >/dev/null 2>&1 & exec "$0" "$@"' "$binary" "$@"
