#!/bin/bash
# The Debian package on a machine that has never seen the project: a fresh
# minimal Debian 12 root, where apt installs the package and fetches what it
# declares from the Debian mirror, where the installed program then opens
# its window, and where the flasher it carries writes a simulated board.
#
#   fresh_root_test.sh --deb PACKAGE.deb --close-tool X_CLOSE_WINDOW
#                      --flasher-copy ESPTOOL --images DIR --rom-loader FAKE_ROM_LOADER
#                      --modem-lines LIBRARY [--screenshot PNG]
#
# Steps: debootstrap --variant=minbase bookworm; `apt-get install
# --no-install-recommends ./PACKAGE.deb` (only the declared Depends, so they
# must be complete); check that no Python came with it; start
# /usr/bin/tolvane-installer as an ordinary user on an Xvfb display of the
# host and check its window (title, 700x511, a painted picture); close it and
# check exit status 0; check the udev rule and the desktop entry landed; take
# the flasher out of the installed program and have it erase and write the
# simulated ESP32 from inside the root (flash_in_root.sh: ESPTOOL is the
# build's carried copy, DIR the images the package carries, FAKE_ROM_LOADER
# and LIBRARY the board's side and the modem-line library); the package's udev
# scripts, once with a running udev (faked) and once without; then purge the
# package.
#
# Needs root: exits 77 (skipped) when not root or when private namespaces are
# not available. Every mount lives in a private mount namespace that ends with
# the test, and the test's processes run in a private PID namespace, so the
# kernel ends whatever is left there; the root is removed afterwards, only
# once nothing is mounted under it.
#
# Kept between runs in a cache of this machine (TOLVANE_FRESH_ROOT_CACHE), one
# run at a time (flock on its lock file), each only while it is what the run
# would make again:
# - debootstrap's and apt's downloads. apt checks each kept file against the
#   index it has just fetched and fetches again what differs.
# - the minbase root debootstrap made, as a tar file named after the mirror's
#   release file (bookworm's InRelease) it was made from, so a new release
#   makes a new one.
# - that root with the package's declared dependencies installed, taken before
#   the package itself goes in, so nothing of the program's run is in it. Its
#   name holds a digest of all that decides it: the base root's key, the
#   release files of the three sources sources.list names (fetched now, as the
#   base's is), the sources.list text, and the package's Depends and
#   Pre-Depends as `dpkg-deb -f` gives them. Made by `apt-get update` and
#   `apt-get satisfy` on the base, it holds the packages `apt-get install
#   ./PACKAGE.deb` sets up there besides the package, at the same versions,
#   marked as installed automatically as apt marks a package's dependencies.
#   It is kept only when apt's indices in it come from the very release files
#   the digest was made of (the mirror can move on during a run), and only
#   whole (written aside, then renamed). A run whose digest names a kept root
#   unpacks it instead of the base and installs only the package: no apt-get
#   update, its indices are the ones this run's would be. Keeping a root
#   removes those of other indices; those of other Depends on the same indices
#   stay, so a package that goes back to earlier Depends finds its root again.
#   When a release file cannot be fetched there is no digest: the package is
#   installed on the base, and no such root is used or kept.
# A kept root is the root's own file system, as the base is: nothing of the
# machine's file systems mounted on it (/proc, /sys, /dev, apt's downloads).
# /tmp and /run are each run's own tmpfs; they start with what the unpacked
# root holds there, and the kept root holds what installing the dependencies
# left in them.
#
# Environment: TOLVANE_DEBIAN_MIRROR (http://deb.debian.org/debian),
# TOLVANE_FRESH_ROOT_CACHE (/var/cache/tolvane-tests/fresh-root).
set -euo pipefail

SUITE=bookworm
MIRROR=${TOLVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
CACHE=${TOLVANE_FRESH_ROOT_CACHE:-/var/cache/tolvane-tests/fresh-root}
WAIT=60 # seconds for the window, its first paint and the program's end
# The sources of a standard installation, with its security updates, each as
# "URI SUITE": the root's sources.list, and the release files the kept roots
# are named after. The first is the base system's.
SOURCES=("$MIRROR $SUITE" "$MIRROR $SUITE-updates" "${MIRROR%/debian}/debian-security $SUITE-security")

say() { printf '[%4ds] %s\n' "$SECONDS" "$*"; }
die() { echo "fresh_root_test: $*" >&2; exit 1; }

sources_list() {
    local source
    for source in "${SOURCES[@]}"; do
        echo "deb $source main"
    done
}

# The release file of source URI SUITE as the mirror has it now, into FILE.
fetch_release() {
    local uri=$1 suite=$2 file=$3
    timeout 60 wget -q -O "$file" "$uri/dists/$suite/InRelease" && [ -s "$file" ]
}

# Runs COMMAND... in the root the way apt runs there, appending its output to
# LOG. Unpacking and setting up a few hundred packages is the longest step of
# the whole suite: it goes ahead of the tests beside it.
apt_in_root() {
    local root=$1 log=$2
    shift 2
    timeout 600 nice -n -10 chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        "$@" </dev/null >>"$log" 2>&1
}

apt_failed() {
    tail -n 40 "$1" >&2
    die "$2 (log above)"
}

# A tmpfs on DIR that starts with what DIR holds.
tmpfs_holding() {
    local work=$1 options=$2 name=$3 dir=$4
    mkdir "$work/$name"
    mount -t tmpfs -o "$options" "$name" "$work/$name"
    cp -a "$dir/." "$work/$name/"
    mount --move "$work/$name" "$dir"
}

# The package's declared dependencies, installed into the root as installing
# the package would install them; satisfy leaves the ones it names marked as
# installed by hand, where apt marks a package's dependencies as installed
# automatically.
install_dependencies() {
    local work=$1 root=$2 deb=$3 log=$4
    local field value fields=()
    for field in Depends Pre-Depends; do
        value=$(dpkg-deb -f "$deb" "$field") || die "could not read the package's $field"
        [ -z "$value" ] || fields+=("$value")
    done
    [ "${#fields[@]}" -gt 0 ] || return 0
    chroot "$root" apt-mark showmanual >"$work/manual" || die "apt-mark showmanual failed"
    say "apt-get satisfy the package's Depends"
    apt_in_root "$root" "$log" apt-get satisfy -y -q --no-install-recommends "${fields[@]}" ||
        apt_failed "$log" "apt-get could not install the package's dependencies"
    chroot "$root" apt-mark showmanual | comm -13 "$work/manual" - |
        xargs -r chroot "$root" apt-mark auto >>"$log" || die "apt-mark could not mark the dependencies as automatic"
}

# Keeps the root as it is now as DEPS, whole or not at all, when apt's
# indices in it come from the release files in RELEASES that its name was
# made of; the mirror may have moved on since they were fetched. Roots kept
# for other indices than INDICES go.
keep_deps_root() {
    local work=$1 root=$2 releases=$3 deps=$4 indices=$5
    local stored=("$root"/var/lib/apt/lists/*_InRelease) fetched kept same=""
    if [ "${#stored[@]}" -eq "${#SOURCES[@]}" ]; then
        for fetched in "$releases"/*; do
            same=""
            for kept in "${stored[@]}"; do
                if cmp -s "$fetched" "$kept"; then
                    same=yes
                    break
                fi
            done
            [ -n "$same" ] || break
        done
    fi
    if [ -z "$same" ]; then
        say "the mirror's indices changed during this run: this root is not kept"
        return 0
    fi
    local old
    for old in "$CACHE/deps-$SUITE-"*; do
        case "$old" in
        "$CACHE/deps-$SUITE-$indices-"*.tar) ;;
        *) rm -f "$old" ;;
        esac
    done
    say "keeping this root with the package's dependencies as $deps"
    # The root's own file system, without the machine's mounted on it, and
    # with what the run has made in its /tmp and /run.
    local itself="$work/root-itself" dir
    mkdir "$itself"
    mount --bind "$root" "$itself"
    for dir in tmp run; do
        find "$itself/$dir" -mindepth 1 -delete
        cp -a "$root/$dir/." "$itself/$dir/"
    done
    if tar -C "$itself" --numeric-owner --xattrs --xattrs-include='*' \
        --anchored --exclude='./var/cache/apt/archives/*' -cpf "$deps.partial" . &&
        mv "$deps.partial" "$deps"; then
        umount "$itself"
        return 0
    fi
    umount "$itself"
    rm -f "$deps.partial"
    say "could not write $deps: this root is not kept"
}

inside() {
    local work=$1 deb=$2 close_tool=$3 screenshot=$4 flasher_copy=$5 images=$6 rom_loader=$7 modem_lines=$8
    local root="$work/root"

    # The downloads kept between runs; the lock is held until this
    # namespace's first process ends.
    mkdir -p "$CACHE/debootstrap" "$CACHE/apt-archives/partial"
    exec {cache_lock}>"$CACHE/lock"
    say "waiting for the package cache $CACHE"
    timeout 900 flock "$cache_lock" || die "the package cache $CACHE stayed locked"

    # The root lives in memory: it is thrown away with this namespace, and
    # writing a few hundred unpacked packages to disk was most of its time.
    mkdir -p "$root"
    mount -t tmpfs -o size=4g,mode=755 tolvane-root "$root"

    # What the mirror holds now: each source's release file, fetched once,
    # names the roots this run would make again.
    local releases="$work/releases" source count=0 fetched=0
    mkdir "$releases"
    for source in "${SOURCES[@]}"; do
        count=$((count + 1))
        # shellcheck disable=SC2086 # URI and SUITE, as two words
        if fetch_release $source "$releases/$count"; then
            fetched=$((fetched + 1))
        else
            rm -f "$releases/$count"
        fi
    done
    # The base system debootstrap makes is kept, keyed on the mirror's
    # current release file, so it is what debootstrap would make today.
    local base_key="" base=""
    if [ -f "$releases/1" ]; then
        base_key=$(sha256sum <"$releases/1" | cut -c1-16)
        base="$CACHE/base-$SUITE-$base_key.tar"
    fi
    # The base with the package's dependencies is kept named after what apt
    # installs them from (the indices) and what it installs (the Depends), so
    # it is what apt would install on the base today.
    local indices="" depends="" deps=""
    if [ -n "$base_key" ] && [ "$fetched" -eq "${#SOURCES[@]}" ]; then
        indices=$({
            echo "$base_key"
            for count in $(seq "${#SOURCES[@]}"); do
                sha256sum <"$releases/$count"
            done
            sources_list | sha256sum
        } | sha256sum | cut -c1-16)
        depends=$(dpkg-deb -f "$deb" Depends Pre-Depends | sha256sum | cut -c1-16) ||
            die "could not read the package's Depends"
        deps="$CACHE/deps-$SUITE-$indices-$depends.tar"
    else
        say "only $fetched of the ${#SOURCES[@]} release files came from the mirror: no root with the package's dependencies is used or kept"
    fi

    local on_deps_root=""
    if [ -n "$deps" ] && [ -f "$deps" ]; then
        say "the root with the package's dependencies this run would install ($deps)"
        tar -C "$root" --numeric-owner --xattrs --xattrs-include='*' -xpf "$deps" ||
            die "could not unpack $deps"
        on_deps_root=yes
    elif [ -n "$base" ] && [ -f "$base" ]; then
        say "the $SUITE minbase root debootstrap made for the mirror's current release ($base)"
        tar -C "$root" --numeric-owner --xattrs --xattrs-include='*' -xpf "$base" ||
            die "could not unpack $base"
    else
        say "debootstrap --variant=minbase $SUITE from $MIRROR"
        # In two stages, so that dpkg skips its fsync calls from the start: the
        # root is thrown away, and they make installing several times slower.
        if ! timeout 600 debootstrap --foreign --variant=minbase --cache-dir="$CACHE/debootstrap" "$SUITE" "$root" \
            "$MIRROR" >"$work/debootstrap.log" 2>&1; then
            tail -n 30 "$work/debootstrap.log" >&2
            die "debootstrap failed (log above)"
        fi
        mkdir -p "$root/etc/dpkg/dpkg.cfg.d"
        echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/tolvane-test-unsafe-io"
        if ! timeout 600 chroot "$root" /debootstrap/debootstrap --second-stage >>"$work/debootstrap.log" 2>&1; then
            tail -n 30 "$work/debootstrap.log" >&2
            die "debootstrap --second-stage failed (log above)"
        fi
        if [ -n "$base" ]; then
            rm -f "$CACHE/base-$SUITE-"*.tar "$CACHE/base-$SUITE-"*.partial
            tar -C "$root" --numeric-owner --xattrs --xattrs-include='*' -cpf "$base.partial" . &&
                mv "$base.partial" "$base"
        fi
    fi

    sources_list >"$root/etc/apt/sources.list"
    # Packages must not start services in this root.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"

    # A machine's file systems, private to this namespace.
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount -t tmpfs -o mode=755,nosuid tolvane-dev "$root/dev"
    local node
    for node in null zero full random urandom tty; do
        : >"$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
    done
    # The machine's own terminals: a devpts of the root's own would number
    # its ptys like the machine's, and a test running beside this one that
    # names who holds its pty by the device number would count apt and dpkg.
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount --bind /dev/pts "$root/dev/pts"
    : >"$root/dev/ptmx"
    mount --bind /dev/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    # A kept root carries what installing the dependencies left in these.
    tmpfs_holding "$work" mode=1777,nosuid,nodev tolvane-tmp "$root/tmp"
    tmpfs_holding "$work" mode=755,nosuid,nodev tolvane-run "$root/run"

    # apt's downloads, kept between runs; it checks each kept file against
    # the index it has just fetched.
    mount --bind "$CACHE/apt-archives" "$root/var/cache/apt/archives"

    local log="$work/apt.log"
    if [ -z "$on_deps_root" ]; then
        say "apt-get update"
        apt_in_root "$root" "$log" apt-get update -q || apt_failed "$log" "apt-get could not update its indices"
        if [ -n "$deps" ]; then
            install_dependencies "$work" "$root" "$deb" "$log"
            keep_deps_root "$work" "$root" "$releases" "$deps" "$indices"
        fi
    fi

    cp "$deb" "$root/tmp/"
    local package_file
    package_file="/tmp/$(basename "$deb")"
    chmod 644 "$root$package_file"

    say "apt-get install $package_file"
    apt_in_root "$root" "$log" apt-get install -y -q --no-install-recommends "$package_file" ||
        apt_failed "$log" "apt-get could not install the package"
    apt_in_root "$root" "$log" apt-get autoclean -q || apt_failed "$log" "apt-get autoclean failed"
    local set_up fetches
    set_up=$(grep -c "^Setting up" "$log" || true)
    fetches=$(grep "^Need to get" "$log" | paste -s -d ' ' || true)
    say "$set_up packages set up${on_deps_root:+ on the kept root $deps}; ${fetches:-nothing to fetch}"
    # autoclean let go of what the mirror no longer has; the cache is free again.
    umount "$root/var/cache/apt/archives"
    exec {cache_lock}>&-
    # shellcheck disable=SC2016 # a dpkg-query format, not a shell expansion
    status=$(chroot "$root" dpkg-query -W -f='${Status}' tolvane-installer)
    [ "$status" = "install ok installed" ] || die "the package is '$status' after apt-get"

    local path
    # The font the pages are laid out for came with the package's Depends.
    for path in /usr/bin/tolvane-installer /usr/share/applications/tolvane-installer.desktop \
        /usr/lib/udev/rules.d/70-tolvane-cp210x.rules /usr/share/icons/hicolor/128x128/apps/tolvane-installer.png \
        /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf; do
        [ -f "$root$path" ] || die "$path is not installed"
    done
    cmp -s "$root/usr/lib/udev/rules.d/70-tolvane-cp210x.rules" <(dpkg-deb --fsys-tarfile "$deb" |
        tar -xO ./usr/lib/udev/rules.d/70-tolvane-cp210x.rules) || die "the installed udev rule differs from the package's"
    grep -qx "Exec=tolvane-installer" "$root/usr/share/applications/tolvane-installer.desktop" ||
        die "the installed desktop entry does not start tolvane-installer"

    # The flasher is a program of its own: it needs nothing like esptool's
    # Python, and none came with the package.
    local python
    for python in python3 python; do
        ! chroot "$root" sh -c "command -v $python" >/dev/null || die "$python is in the root after installing the package"
    done
    say "no Python in the root"

    run_program "$work" "$root" "$close_tool" "$screenshot"
    "$(dirname "$(readlink -f "$0")")/flash_in_root.sh" "$root" tolvane "$work" "$flasher_copy" "$images" "$rom_loader" "$modem_lines"
    udev_scripts "$work" "$root"

    say "dpkg --purge tolvane-installer"
    timeout 120 chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg --purge tolvane-installer \
        </dev/null >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; die "dpkg --purge failed"; }
    for path in /usr/bin/tolvane-installer /usr/share/applications/tolvane-installer.desktop \
        /usr/lib/udev/rules.d/70-tolvane-cp210x.rules; do
        [ ! -e "$root$path" ] || die "$path is still there after the purge"
    done
}

# What a program that could not reach display NUMBER had to go on: whether
# Xvfb still runs and answers, and its socket seen from the host and the root.
display_state() {
    local work=$1 root=$2 number=$3
    echo "display :$number: Xvfb $(kill -0 "$xvfb_pid" 2>/dev/null && echo runs || echo "has ended")," \
        "$(DISPLAY=":$number" xdotool getdisplaygeometry 2>&1 || true) from the host"
    ls -l "/tmp/.X11-unix/X$number" "$root/tmp/.X11-unix/X$number" 2>&1 || true
    cat "$work/xvfb.log" 2>/dev/null || true
}

# Starts the installed program as an ordinary user of the root, on an Xvfb
# display of the host, and checks its window.
run_program() {
    local work=$1 root=$2 close_tool=$3 screenshot=$4
    chroot "$root" useradd --create-home --user-group tolvane
    local uid gid
    uid=$(chroot "$root" id -u tolvane)
    gid=$(chroot "$root" id -g tolvane)

    # Xvfb picks a free display number and writes it to descriptor 3.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    local tries=0
    until [ -s "$work/display" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
        sleep 0.1
    done
    local number
    number=$(cat "$work/display")
    export DISPLAY=":$number"
    # The display's socket, reachable from inside the root.
    mkdir -p "$root/tmp/.X11-unix"
    chmod 1777 "$root/tmp/.X11-unix"
    : >"$root/tmp/.X11-unix/X$number"
    mount --bind "/tmp/.X11-unix/X$number" "$root/tmp/.X11-unix/X$number"

    say "start /usr/bin/tolvane-installer on $DISPLAY"
    local runtime=/tmp/runtime-tolvane
    install -d -m 700 -o "$uid" -g "$gid" "$root$runtime"
    chroot --userspec="$uid:$gid" "$root" env -i PATH=/usr/bin:/bin HOME=/home/tolvane USER=tolvane \
        LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" NO_AT_BRIDGE=1 \
        /usr/bin/tolvane-installer </dev/null >"$work/program.out" 2>"$work/program.err" &
    program_pid=$!

    local window="" deadline=$((SECONDS + WAIT))
    while [ -z "$window" ]; do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            cat "$work/program.out" "$work/program.err" >&2
            display_state "$work" "$root" "$number" >&2
            die "the program ended before its window appeared (output above)"
        fi
        [ "$SECONDS" -lt "$deadline" ] || { cat "$work/program.err" >&2; die "no window titled 'Tolvane Installer - v1.0.0' within ${WAIT}s"; }
        sleep 0.2
        window=$(xdotool search --onlyvisible --name '^Tolvane Installer - v1\.0\.0$' 2>/dev/null | head -n 1 || true)
    done
    local geometry
    geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    [ "$geometry" = "700x511" ] || die "the window is $geometry, not 700x511"
    # Docks and task switchers find the window's desktop entry by its class.
    local wm_class wanted
    wm_class=$(xprop -id "$window" WM_CLASS)
    wanted=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/tolvane-installer.desktop")
    [[ "$wm_class" == *"\"$wanted\""* ]] || die "the window's $wm_class does not name StartupWMClass '$wanted'"
    say "window $window, $geometry, $wm_class"

    # The first paint: the picture is no longer one colour.
    local spread=0
    deadline=$((SECONDS + WAIT))
    while :; do
        import -window "$window" "$screenshot"
        spread=$(convert "$screenshot" -format '%[fx:standard_deviation]' info:)
        [ "$spread" = "0" ] || break
        [ "$SECONDS" -lt "$deadline" ] || die "the window stayed one colour for ${WAIT}s: $screenshot"
        sleep 0.3
    done
    say "painted (spread $spread): $screenshot"

    # The user's run log, made at start in the XDG state directory.
    local run_log="$root/home/tolvane/.local/state/tolvane-installer/latest.log"
    [ -s "$run_log" ] || die "no run log at ${run_log#"$root"}"
    head -n 1 "$run_log" | grep -qE ' note +Tolvane Installer 1\.0\.0$' ||
        die "the run log starts with '$(head -n 1 "$run_log")'"
    grep -qE ' note +system: Debian GNU/Linux 12' "$run_log" || die "the run log names no Debian 12: $(cat "$run_log")"
    say "run log ${run_log#"$root"}"

    "$close_tool" "$window"
    local status=0 waited=0
    while kill -0 "$program_pid" 2>/dev/null; do
        waited=$((waited + 1))
        [ "$waited" -le $((WAIT * 10)) ] || die "the program did not end within ${WAIT}s of closing its window"
        sleep 0.1
    done
    wait "$program_pid" || status=$?
    program_pid=""
    [ "$status" -eq 0 ] || { cat "$work/program.err" >&2; die "the program ended with $status after its window closed"; }
    say "closed, exit status 0"
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}

# With udev running (its control socket and a recording udevadm stand in for
# it), the package's scripts reload the rules and re-trigger the ports; the
# installation above ran without udev.
udev_scripts() {
    local work=$1 root=$2
    mkdir -p "$root/run/udev"
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$root/run/udev/control"
    cat >"$root/usr/local/sbin/udevadm" <<'EOF'
#!/bin/sh
echo "$*" >>/tmp/udevadm-calls
EOF
    chmod 755 "$root/usr/local/sbin/udevadm"
    local script expected
    expected=$'control --reload-rules\ntrigger --subsystem-match=tty --action=change'
    for script in "postinst configure" "postrm remove"; do
        rm -f "$root/tmp/udevadm-calls"
        # shellcheck disable=SC2086 # the script's name and its argument
        chroot "$root" env -i PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin \
            /var/lib/dpkg/info/tolvane-installer.$script </dev/null || die "$script failed with udev running"
        [ "$(cat "$root/tmp/udevadm-calls" 2>/dev/null)" = "$expected" ] ||
            die "$script told udev: '$(cat "$root/tmp/udevadm-calls" 2>/dev/null)', not: '$expected'"
    done
    rm -f "$root/usr/local/sbin/udevadm" "$root/run/udev/control"
    say "package scripts tell a running udev"
}

# shellcheck disable=SC2317 # run by the trap
cleanup_inside() {
    [ -n "${program_pid:-}" ] && kill -9 "$program_pid" 2>/dev/null
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    true
}

if [ "${1:-}" = __inside ]; then
    shift
    program_pid="" xvfb_pid=""
    trap cleanup_inside EXIT
    inside "$@"
    exit 0
fi

deb="" close_tool="" screenshot="" flasher_copy="" images="" rom_loader="" modem_lines=""
while [ $# -gt 0 ]; do
    case "$1" in
    --deb) deb=$2; shift 2 ;;
    --close-tool) close_tool=$2; shift 2 ;;
    --screenshot) screenshot=$2; shift 2 ;;
    --flasher-copy) flasher_copy=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --rom-loader) rom_loader=$2; shift 2 ;;
    --modem-lines) modem_lines=$2; shift 2 ;;
    *) die "unknown argument: $1" ;;
    esac
done
[ -f "$deb" ] || die "no package at '$deb' (--deb)"
[ -x "$close_tool" ] || die "no close tool at '$close_tool' (--close-tool)"
[ -f "$flasher_copy" ] || die "no carried flasher at '$flasher_copy' (--flasher-copy)"
[ -f "$images/firmware.bin" ] || die "no images in '$images' (--images)"
[ -x "$rom_loader" ] || die "no simulated board at '$rom_loader' (--rom-loader)"
[ -f "$modem_lines" ] || die "no modem-line library at '$modem_lines' (--modem-lines)"
# shellcheck source-path=SCRIPTDIR source=../../support/namespaces.sh
. "$(dirname "$(readlink -f "$0")")/../../support/namespaces.sh"
skip_without_namespaces fresh_root_test --mount --pid --fork
for tool in debootstrap chroot Xvfb xdotool xwininfo xprop import convert python3 timeout objcopy; do
    command -v "$tool" >/dev/null || die "$tool not found"
done
deb=$(readlink -f "$deb")
close_tool=$(readlink -f "$close_tool")
flasher_copy=$(readlink -f "$flasher_copy")
images=$(readlink -f "$images")
rom_loader=$(readlink -f "$rom_loader")
modem_lines=$(readlink -f "$modem_lines")
screenshot=${screenshot:-$PWD/fresh-root.png}
mkdir -p "$(dirname "$screenshot")"
screenshot=$(readlink -f "$screenshot")

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-fresh-root.XXXXXX")
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    # The mounts died with their namespace; should one still show here, the
    # root is left alone rather than removed through it.
    if findmnt -rn -o TARGET | grep -qF "$work"; then
        echo "fresh_root_test: something is still mounted under $work; not removing it" >&2
        return
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The first process of the new PID namespace runs the steps; when it ends, the
# kernel ends every process left in the namespace, and --kill-child ends the
# namespace when this script is stopped.
status=0
timeout --kill-after=10 900 unshare --mount --pid --fork --kill-child --mount-proc --propagation private -- \
    "$0" __inside "$work" "$deb" "$close_tool" "$screenshot" "$flasher_copy" "$images" "$rom_loader" "$modem_lines" ||
    status=$?
[ "$status" -eq 0 ] && say "fresh root: the package installs, starts, flashes the board and goes"
exit "$status"
