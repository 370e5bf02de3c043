#!/bin/sh
# Installs what is missing, builds the installer and opens its window.
# Where there is no display, the window opens on a virtual one (Xvfb); a
# screenshot of its first paint is saved and the installer runs until Ctrl+C.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/configure.sh
# The installer and what it carries (the flasher, the pages, the device
# images), not the tests or the benchmark.
cmake --build build --target tolvane-installer
installer=build/src/tolvane-installer

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$installer"
fi

work=$(mktemp -d)
xvfb_pid=""
installer_pid=""
cleanup() {
  [ -n "$installer_pid" ] && kill "$installer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

NO_AT_BRIDGE=1 "$installer" &
installer_pid=$!

window=""
tries=0
while [ -z "$window" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 300 ] || { echo "The installer window did not appear." >&2; exit 1; }
  kill -0 "$installer_pid" 2>/dev/null || { echo "The installer ended before its window appeared." >&2; exit 1; }
  sleep 0.1
  window=$(xdotool search --onlyvisible --name '^Tolvane Installer - v1\.0\.0$' 2>/dev/null | head -n 1 || true)
done

# First paint, settled: the picture is no longer one colour and has stopped
# changing (the pictures of the page load after its text).
mkdir -p build/screenshots
shot="$PWD/build/screenshots/run.png"
previous=""
tries=0
while :; do
  tries=$((tries + 1))
  import -window "$window" "$shot"
  spread=$(convert "$shot" -format '%[fx:standard_deviation]' info:)
  pixels=$(convert "$shot" rgb:- | cksum)
  [ "$spread" != "0" ] && [ "$pixels" = "$previous" ] && break
  [ "$tries" -le 100 ] || { echo "The window did not settle; last picture: $shot" >&2; break; }
  previous=$pixels
  sleep 0.3
done

echo "Screenshot of the installer window: $shot"
echo "The installer runs on virtual display $DISPLAY as process $installer_pid; press Ctrl+C to stop it."
status=0
wait "$installer_pid" || status=$?
installer_pid=""
exit "$status"
