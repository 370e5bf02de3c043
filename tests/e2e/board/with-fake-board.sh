#!/bin/bash
# Runs a command on a machine that has one board plugged in: a CP2102
# USB-to-UART bridge at /dev/ttyUSB0, seen through the real libserialport.
#
#   with-fake-board.sh [options] -- command [args...]
#   with-fake-board.sh plug | unplug [NAME] (from inside, uses FAKE_BOARD_DIR)
#
# plug and unplug take the board named NAME (ttyUSB0, ttyUSB1), else
# $FAKE_BOARD_NAME, else every board. Like the kernel, plug gives the USB
# device a new address (devnum) each time it comes back.
#
# Needs root. Exits 77 (skipped) when not root or when private mount
# namespaces are not available; otherwise with the command's status.
#
# How: inside a private mount namespace only the command sees
#   - a small fake sysfs tree bound over /sys/class/tty, whose one entry links
#     into a fake USB device directory (10c4:ea60, "Silicon Labs",
#     "CP2102 USB to UART Bridge Controller", serial "0001");
#   - a private /dev (a tmpfs holding copies of the real nodes, with the real
#     /dev/pts, /dev/shm and other mounts bound in, so openpty keeps working)
#     where the slave side of a pseudo-terminal is bound onto /dev/ttyUSB0;
#   - LD_PRELOAD of the modem-line library, since a pty has no RTS/DTR.
# The board-side helper holds the pty's master side outside the namespace.
#
# Options:
#   --preload PATH  modem-line library (else $FAKE_BOARD_PRELOAD)
#   --helper PATH   board-side helper program (else $FAKE_BOARD_HELPER)
#   --helper-args WORDS
#                   more arguments for the helper, split at white space
#                   (may be given more than once), e.g. a simulated ROM
#                   loader's "--fault no-sync"
#   --name NAME     device name under /dev and /sys/class/tty (ttyUSB0)
#   --no-board      start with the board unplugged
#   --fail WORDS    start with these modem requests failing: RTS DTR GET
#                   (RTS, DTR: changing that line; GET: reading the lines)
#   --lines-at-start WORDS
#                   modem lines asserted before the first request (default
#                   "DTR": RTS released, DTR asserted)
#   --dir DIR       keep the board's files in DIR (created, must be new) and
#                   leave them there afterwards; else a temporary directory
#                   that is removed at the end
#   --second-board  also plug in a second CP2102 at /dev/ttyUSB1, a USB
#                   device of its own (bus 1, devnum 4), served by its own
#                   helper: the same program as the first's unless
#                   --second-helper names another (the recording helper, say,
#                   for an adapter that never answers)
#   --second-helper PATH, --second-helper-args WORDS
#                   the second board's helper and its arguments
#   --second-product TEXT, --second-serial TEXT
#                   the second board's USB product and serial strings
#                   (default the first's product, serial "0002")
#
# The command gets, besides LD_PRELOAD:
#   FAKE_BOARD_DIR        the board's files:
#                           events      timeline, one line each:
#                                       "<seconds> RTS true" (a change),
#                                       "<seconds> DTR true unchanged",
#                                       "<seconds> DTR false refused",
#                                       "<seconds> RX 54455354" (hex bytes)
#                                       (CLOCK_MONOTONIC, to the microsecond)
#                           received    the raw bytes the board received
#                           fail-lines  what the modem-line library fails
#                           tty/        the fake /sys/class/tty
#                           unplugged/  where the entry waits while unplugged
#                           next-devnum the USB address the next plug gives
#   FAKE_BOARD_EVENTS     FAKE_BOARD_DIR/events
#   FAKE_BOARD_FAIL_FILE  FAKE_BOARD_DIR/fail-lines
#   FAKE_BOARD_PORT       the device path, /dev/ttyUSB0
#   FAKE_BOARD_SCRIPT     this script, for "$FAKE_BOARD_SCRIPT plug"
#   FAKE_BOARD2_DIR, FAKE_BOARD2_EVENTS, FAKE_BOARD2_FAIL_FILE, FAKE_BOARD2_PORT
#                         the same for the second board (--second-board): its
#                         files in FAKE_BOARD_DIR/second, its port /dev/ttyUSB1
# Each helper gets the FAKE_BOARD_* variables of its own board (the second's
# helper its FAKE_BOARD2_* values under the FAKE_BOARD_* names) with
# FAKE_BOARD_NAME, but not LD_PRELOAD (it runs outside, on the board's side),
# so it can unplug its board itself.
set -euo pipefail

me=$(readlink -f "$0")

die() { echo "with-fake-board: $*" >&2; exit 1; }

# Plugging moves the ready-made sysfs entry in and out of the fake tty
# directory; a rename within one directory tree, so a listing sees the board
# either whole or not at all. An entry plugged in gets its USB device a new
# address first, the next one no device on the bus had, as the kernel gives
# one on every plug.
move_entries() {
    local from=$1 to=$2 only=$3 entry usb_device devnum
    for entry in "$from"/*; do
        [ -L "$entry" ] || continue
        [ -z "$only" ] || [ "$(basename "$entry")" = "$only" ] || continue
        if [ "$to" = "${to%/unplugged}" ]; then
            # tty entry -> port device -> USB interface -> USB device
            usb_device=$(readlink -f "$entry/../../../..")
            devnum=$(cat "$(dirname "$to")/next-devnum")
            printf '%s\n' $((devnum + 1)) >"$(dirname "$to")/next-devnum"
            printf '%s\n' "$devnum" >"$usb_device/devnum.new"
            mv "$usb_device/devnum.new" "$usb_device/devnum"
        fi
        mv "$entry" "$to/"
    done
}

case "${1:-}" in
plug | unplug)
    [ -n "${FAKE_BOARD_DIR:-}" ] || die "$1: FAKE_BOARD_DIR is not set"
    # The second board's files lie one level down, its entry with the first's.
    root=${FAKE_BOARD_ROOT:-$FAKE_BOARD_DIR}
    only=${2:-${FAKE_BOARD_NAME:-}}
    if [ "$1" = plug ]; then
        move_entries "$root/unplugged" "$root/tty" "$only"
    else
        move_entries "$root/tty" "$root/unplugged" "$only"
    fi
    exit 0
    ;;
__inside)
    # Runs as the first process of the new mount namespace.
    shift
    dir=$1 name=$2 slave=$3 preload=$4 name2=$5 slave2=$6
    shift 6
    newdev="$dir/dev"
    mount -t tmpfs -o mode=755,nosuid fake-dev "$newdev"
    cp -a --one-file-system /dev/. "$newdev/"
    # Mounts under /dev (pts, shm, mqueue...) come along as they are: a copy
    # of /dev/ptmx only works next to the real devpts instance.
    findmnt -rn -o TARGET | grep -E '^/dev/[^/]+$' | sort -u | while read -r target; do
        mount --rbind "$target" "$newdev/${target#/dev/}"
    done
    rm -rf "${newdev:?}/$name"
    : >"$newdev/$name"
    mount --bind "$slave" "$newdev/$name"
    if [ -n "$name2" ]; then
        rm -rf "${newdev:?}/$name2"
        : >"$newdev/$name2"
        mount --bind "$slave2" "$newdev/$name2"
    fi
    mount --move "$newdev" /dev
    mount --bind "$dir/tty" /sys/class/tty
    export LD_PRELOAD="$preload${LD_PRELOAD:+ $LD_PRELOAD}"
    exec "$@"
    ;;
esac

preload=${FAKE_BOARD_PRELOAD:-}
helper=${FAKE_BOARD_HELPER:-}
name=ttyUSB0
plugged=1
fail_words=""
helper_args=()
dir=""
second=0
second_helper=""
second_helper_args=()
second_product="CP2102 USB to UART Bridge Controller"
second_serial="0002"
while [ $# -gt 0 ]; do
    case "$1" in
    --preload | --helper | --helper-args | --name | --fail | --lines-at-start | --dir | --second-helper | \
        --second-helper-args | --second-product | --second-serial)
        [ $# -ge 2 ] || die "$1 needs a value" ;;
    esac
    case "$1" in
    --preload) preload=$2; shift 2 ;;
    --helper) helper=$2; shift 2 ;;
    --helper-args) read -ra words <<<"$2"; helper_args+=("${words[@]}"); shift 2 ;;
    --name) name=$2; shift 2 ;;
    --no-board) plugged=0; shift ;;
    --fail) fail_words=$2; shift 2 ;;
    --lines-at-start) export FAKE_BOARD_LINES_AT_START=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --second-board) second=1; shift ;;
    --second-helper) second_helper=$2; shift 2 ;;
    --second-helper-args) read -ra words <<<"$2"; second_helper_args+=("${words[@]}"); shift 2 ;;
    --second-product) second_product=$2; shift 2 ;;
    --second-serial) second_serial=$2; shift 2 ;;
    --) shift; break ;;
    *) die "unknown option: $1 (usage: with-fake-board.sh [options] -- command args...)" ;;
    esac
done
[ $# -gt 0 ] || die "no command given"
case "$name" in "" | */* | . | ..) die "bad device name: '$name'" ;; esac

. "$(dirname "$(readlink -f "$0")")/../../support/namespaces.sh"
skip_without_namespaces with-fake-board
if [ -z "$preload" ] || [ ! -f "$preload" ]; then
    die "modem-line library not found: '$preload' (--preload)"
fi
if [ -z "$helper" ] || [ ! -x "$helper" ]; then
    die "board-side helper not found: '$helper' (--helper)"
fi
preload=$(readlink -f "$preload")

keep_dir=0
if [ -n "$dir" ]; then
    mkdir "$dir" || die "cannot create $dir"
    dir=$(readlink -f "$dir")
    keep_dir=1
else
    dir=$(mktemp -d /tmp/fake-board.XXXXXX)
fi

helper_pid=""
helper2_pid=""
command_pid=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    local pid
    for pid in $helper_pid $helper2_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "$keep_dir" -eq 0 ]; then
        rm -rf "$dir"
    fi
}
trap cleanup EXIT

# libserialport classifies an entry by its link target: "virtual" is skipped,
# "bluetooth" wins over "usb". The target lies under $dir, so check its path.
case "$dir" in *virtual* | *bluetooth*) die "the board's directory must not contain 'virtual' or 'bluetooth': $dir" ;; esac

# Laid out like the kernel's: tty entry -> port device -> USB interface ->
# USB device, which holds the descriptor strings.
# lay_out_board NAME USB_PORT_PATH MINOR DEVNUM PRODUCT SERIAL PLUGGED
lay_out_board() {
    local name=$1 usb_device="$dir/sys/devices/pci0000:00/0000:00:14.0/usb1/$2" minor=$3 devnum=$4
    local usb_port="$usb_device/$2:1.0/$name"
    local tty_entry="$usb_port/tty/$name"
    mkdir -p "$tty_entry"
    ln -s "../../../$name" "$tty_entry/device"
    printf '188:%s\n' "$minor" >"$tty_entry/dev"
    printf '1\n' >"$usb_device/busnum"
    printf '%s\n' "$devnum" >"$usb_device/devnum"
    printf '10c4\n' >"$usb_device/idVendor"
    printf 'ea60\n' >"$usb_device/idProduct"
    printf 'Silicon Labs\n' >"$usb_device/manufacturer"
    printf '%s\n' "$5" >"$usb_device/product"
    printf '%s\n' "$6" >"$usb_device/serial"
    if [ "$7" -eq 1 ]; then
        ln -s "$tty_entry" "$dir/tty/$name"
    else
        ln -s "$tty_entry" "$dir/unplugged/$name"
    fi
}
mkdir -p "$dir/tty" "$dir/unplugged" "$dir/dev"
printf '5\n' >"$dir/next-devnum"  # after the two boards' 3 and 4
lay_out_board "$name" 1-1 0 3 "CP2102 USB to UART Bridge Controller" 0001 "$plugged"
printf '%s\n' "$fail_words" >"$dir/fail-lines"
: >"$dir/events"
: >"$dir/received"

export FAKE_BOARD_DIR="$dir"
export FAKE_BOARD_EVENTS="$dir/events"
export FAKE_BOARD_FAIL_FILE="$dir/fail-lines"
export FAKE_BOARD_PORT="/dev/$name"
export FAKE_BOARD_SCRIPT="$me"

name2=""
slave2=""
if [ "$second" -eq 1 ]; then
    name2=ttyUSB1
    [ "$name" != "$name2" ] || die "--name $name is the second board's"
    mkdir "$dir/second"
    lay_out_board "$name2" 1-2 1 4 "$second_product" "$second_serial" 1
    printf '\n' >"$dir/second/fail-lines"
    : >"$dir/second/events"
    : >"$dir/second/received"
    second_helper=${second_helper:-$helper}
    [ -x "$second_helper" ] || die "second board's helper not found: '$second_helper' (--second-helper)"
    FAKE_BOARD_DIR="$dir/second" FAKE_BOARD_EVENTS="$dir/second/events" \
        FAKE_BOARD_FAIL_FILE="$dir/second/fail-lines" FAKE_BOARD_PORT="/dev/$name2" \
        FAKE_BOARD_ROOT="$dir" FAKE_BOARD_NAME="$name2" \
        "$second_helper" --slave-path-file "$dir/second/slave" --events "$dir/second/events" \
        --received "$dir/second/received" "${second_helper_args[@]}" </dev/null &
    helper2_pid=$!
fi

FAKE_BOARD_NAME="$name" "$helper" --slave-path-file "$dir/slave" --events "$dir/events" --received "$dir/received" \
    "${helper_args[@]}" </dev/null &
helper_pid=$!
# wait_for_pty FILE PID: the pty the helper published
wait_for_pty() {
    for _ in $(seq 100); do
        [ -s "$1" ] && break
        kill -0 "$2" 2>/dev/null || die "the board-side helper ended early"
        sleep 0.05
    done
    [ -s "$1" ] || die "the board-side helper did not publish its pty"
    cat "$1"
}
slave=$(wait_for_pty "$dir/slave" "$helper_pid")
if [ -n "$name2" ]; then
    slave2=$(wait_for_pty "$dir/second/slave" "$helper2_pid")
    export FAKE_BOARD2_DIR="$dir/second"
    export FAKE_BOARD2_EVENTS="$dir/second/events"
    export FAKE_BOARD2_FAIL_FILE="$dir/second/fail-lines"
    export FAKE_BOARD2_PORT="/dev/$name2"
fi

# In the background so that a stop signal reaches the command at once; the
# explicit redirection keeps its standard input (a background job would get
# /dev/null).
unshare -m --propagation private -- "$me" __inside "$dir" "$name" "$slave" "$preload" "$name2" "$slave2" "$@" <&0 &
command_pid=$!
# shellcheck disable=SC2317 # run by the traps
forward() { kill -"$1" "$command_pid" 2>/dev/null || true; }
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP
status=0
while :; do
    wait "$command_pid" && status=0 || status=$?
    # wait returns early (above 128) when a trapped signal arrives.
    kill -0 "$command_pid" 2>/dev/null || break
done
exit "$status"
