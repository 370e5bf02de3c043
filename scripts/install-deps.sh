#!/bin/sh
# Installs the Debian packages the build, the program and its tests need.
# Quiet and quick when everything is already there.
# mutter and weston are for the tests alone, which start them as the
# desktops the window is tried on; the program needs neither. So is acl,
# whose setfacl gives a test port the ACL a desktop gives the seat's user,
# and x11-xserver-utils, whose xrdb gives a test display a desktop's Xft.dpi.
# ccache and mold only make builds quicker; CMake builds without them too.
set -eu

packages="build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libserialport-dev nlohmann-json3-dev libpcre2-dev libbrotli-dev libssl-dev zlib1g-dev nettle-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  fonts-liberation2
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick chromium
  python3 util-linux acl
  dbus at-spi2-core python3-pyatspi
  mutter weston
  dpkg-dev file desktop-file-utils debootstrap udev
  ccache mold"

command -v node >/dev/null 2>&1 || packages="$packages nodejs npm"

# One query for all of them: asked one by one, dpkg reads its database
# dozens of times and the check alone takes seconds.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null |
  awk '$NF == "installed" { printf "%s ", $1 }' || true) "
missing=""
for p in $packages; do
  case "$installed" in
    *" $p "*) ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing Debian packages:$missing"
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing </dev/null
