#!/bin/sh
# Installs the Debian packages a command of the Makefile needs, named as its
# argument (several may be given); without one, those of every command.
# Quiet and quick when everything is already there.
#   run    build and open the installer: the build's compilers, libraries and
#          tools, and the virtual display and screenshot tools of
#          scripts/run.sh
#   bench  run's, and what configuring the tests needs (GoogleTest, OpenSSL,
#          dbus-run-session): the flasher's figures are taken on the tests'
#          simulated board, whose unshare comes with util-linux
#   test   everything
# The test set adds the desktops the window is tried on (mutter and weston;
# the program needs neither), acl, whose setfacl gives a test port the ACL a
# desktop gives the seat's user, and x11-xserver-utils, whose xrdb gives a
# test display a desktop's Xft.dpi. ccache and mold only make builds
# quicker; CMake builds without them too. python3 is the build's too: it
# turns the flasher stub into C++ source.
set -eu

build_packages="build-essential cmake ninja-build pkg-config git python3
  libserialport-dev nlohmann-json3-dev libpcre2-dev libbrotli-dev zlib1g-dev nettle-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  fonts-liberation2
  ccache mold"
run_packages="$build_packages xvfb xauth xdotool imagemagick"
bench_packages="$run_packages libgtest-dev libgmock-dev libssl-dev dbus util-linux"
test_packages="$bench_packages
  x11-utils x11-xserver-utils chromium
  acl
  at-spi2-core python3-pyatspi
  mutter weston
  dpkg-dev file desktop-file-utils debootstrap udev"

[ $# -gt 0 ] || set -- test
packages=""
for command in "$@"; do
  case "$command" in
    run) packages="$packages $run_packages" ;;
    bench) packages="$packages $bench_packages" ;;
    test) packages="$packages $test_packages" ;;
    *) echo "usage: scripts/install-deps.sh [run|bench|test]..." >&2; exit 2 ;;
  esac
done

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
