#!/bin/bash
# The flasher exactly as the installed program carries it, run inside a
# Debian root that has the package installed and nothing else of ours,
# against the simulated ESP32.
#
#   flash_in_root.sh ROOT USER WORK BUILT_FLASHER IMAGES ROM_LOADER MODEM_LINES
#
# Run by fresh_root_test.sh, as root, inside its private namespaces, once
# the package is installed in ROOT and the ordinary user USER exists there.
#
# Steps:
#   - take the flasher out of ROOT/usr/bin/tolvane-installer from the host
#     (carried_flasher.py) and check it is byte for byte BUILT_FLASHER, the
#     build's carried copy;
#   - stage it with the five images of IMAGES as the installation job does: a
#     fresh private directory in the root's /tmp, images 0644, ./esptool 0755,
#     owned by USER;
#   - show that it loads its libraries from the root: with any one of them
#     (zlib, nettle) hidden it cannot start, with them it prints its version;
#   - plug the simulated board in (with-fake-board.sh with ROM_LOADER on the
#     board's side), bind its port onto ROOT/dev/ttyUSB0 with the modem-line
#     library MODEM_LINES copied into the root, and run the job's three
#     command lines there as USER (chroot);
#   - check the board's flash byte for byte: each image at its offset, 0xFF
#     everywhere else.
# The board's files, logs and the extracted flasher go to WORK. What this
# puts into the root is taken out again; the board's mounts end with the
# launcher's namespace.
set -Eeuo pipefail
# A step that fails outside a check of its own still says where.
trap 'echo "flash_in_root: the command at line $LINENO failed with status $?" >&2' ERR

PORT=/dev/ttyUSB0
ROOT_PRELOAD=/usr/local/lib/libfake_modem_lines.so
ROOT_BOARD_DIR=/run/fake-board
TOOL_WAIT=120 # seconds for one run of the flasher
# Offset and file of every image, as the job's command lines write them.
LAYOUT=(0x1000:bootloader.bin 0x8000:partitions.bin 0xe000:boot_app0.bin 0x10000:firmware.bin 2686976:littlefs.bin)
# The libraries the flasher links beyond the C and C++ runtime: deflate for
# the images, MD5 for checking what was written.
FLASHER_LIBRARIES=(libz.so.1 libnettle.so.8)

say() { printf '[flash] %s\n' "$*"; }
die() { echo "flash_in_root: $*" >&2; exit 1; }

# As USER inside the root, in the staging directory, with the modem-line
# library and the board's files: one run of the staged ./esptool.
# tool_in_root LOG UID GID STAGING ARGS...
tool_in_root() {
    local log=$1 uid=$2 gid=$3 staging=$4
    shift 4
    # shellcheck disable=SC2016 # expanded by the root's sh
    timeout "$TOOL_WAIT" chroot --userspec="$uid:$gid" "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
        LD_PRELOAD="$ROOT_PRELOAD" FAKE_BOARD_EVENTS="$ROOT_BOARD_DIR/events" \
        FAKE_BOARD_FAIL_FILE="$ROOT_BOARD_DIR/fail-lines" \
        sh -c 'cd "$1" && shift && exec ./esptool "$@"' esptool "$staging" "$@" \
        </dev/null >"$log.out" 2>"$log.err"
}

# Inside the launcher's mount namespace, where $PORT is the board's port.
board_side() {
    local uid=$1 gid=$2 staging=$3 logs=$4
    # The host's copy of the library; the root has its own.
    unset LD_PRELOAD
    : >"$root$PORT"
    mount --bind "$PORT" "$root$PORT"
    # The logged-in user's port, as the package's udev rule makes it.
    chown "$uid:$gid" "$PORT"
    mkdir -p "$root$ROOT_BOARD_DIR"
    mount --bind "$FAKE_BOARD_DIR" "$root$ROOT_BOARD_DIR"
    # The user's processes record their line changes there.
    chmod 666 "$FAKE_BOARD_EVENTS"

    local common=(--chip esp32 --port "$PORT")
    local write=("${common[@]}" --baud 460800 --before default_reset --after hard_reset write_flash -z --flash_mode dio)
    local run args
    for run in erase firmware filesystem; do
        case "$run" in
        erase) args=("${common[@]}" erase_flash) ;;
        firmware) args=("${write[@]}" --flash_freq 40m --flash_size detect 0x1000 bootloader.bin 0x8000 partitions.bin
            0xe000 boot_app0.bin 0x10000 firmware.bin) ;;
        filesystem) args=("${write[@]}" --flash_size detect 2686976 littlefs.bin) ;;
        esac
        say "./esptool ${args[*]}"
        local status=0
        tool_in_root "$logs/$run" "$uid" "$gid" "$staging" "${args[@]}" || status=$?
        if [ "$status" -ne 0 ]; then
            cat "$logs/$run.out" "$logs/$run.err" >&2
            tail -n 20 "$FAKE_BOARD_DIR/rom-loader.log" >&2
            die "the $run run ended with status $status (its output and the chip's log above)"
        fi
    done
}

if [ "${1:-}" = __board ]; then
    shift
    root=$1
    shift
    board_side "$@"
    exit 0
fi

[ $# -eq 7 ] || die "usage: flash_in_root.sh ROOT USER WORK BUILT_FLASHER IMAGES ROM_LOADER MODEM_LINES"
root=$1 user=$2 work=$3 built_flasher=$4 images=$5 rom_loader=$6 modem_lines=$7
here=$(dirname "$(readlink -f "$0")")
launcher="$here/../../e2e/board/with-fake-board.sh"
logs="$work/flasher-runs"
mkdir -p "$logs"

say "the flasher out of /usr/bin/tolvane-installer"
python3 "$here/carried_flasher.py" "$root/usr/bin/tolvane-installer" "$work/esptool" --same-as "$built_flasher" ||
    die "could not take the flasher out of the installed program"

uid=$(chroot "$root" id -u "$user")
gid=$(chroot "$root" id -g "$user")
staging=$(chroot --userspec="$uid:$gid" "$root" mktemp -d /tmp/tolvane-installer-XXXXXX)
for pair in "${LAYOUT[@]}"; do
    install -m 644 -o "$uid" -g "$gid" "$images/${pair#*:}" "$root$staging/"
done
install -m 755 -o "$uid" -g "$gid" "$work/esptool" "$root$staging/esptool"
install -m 644 "$modem_lines" "$root$ROOT_PRELOAD"

# The root's own libraries: each one hidden (an empty file in its place)
# keeps the flasher from starting, which shows that nothing of the host's
# stands in. awk reads to the end: leaving early would end ldconfig with
# SIGPIPE, which pipefail counts as a failure.
found=()
for library in "${FLASHER_LIBRARIES[@]}"; do
    path=$(chroot "$root" /sbin/ldconfig -p | awk -v name="$library" '$1 == name && !found { print $NF; found = 1 }')
    [ -n "$path" ] || die "the root has no $library"
    path=$(chroot "$root" readlink -f "$path")
    mount --bind /dev/null "$root$path"
    status=0
    tool_in_root "$logs/without-$library" "$uid" "$gid" "$staging" version || status=$?
    umount "$root$path"
    if [ "$status" -eq 0 ] || ! grep -q "$library" "$logs/without-$library.err"; then
        die "the flasher started without the root's $library (status $status): $(cat "$logs/without-$library.out" "$logs/without-$library.err")"
    fi
    found+=("$path")
done
tool_in_root "$logs/version" "$uid" "$gid" "$staging" version ||
    die "the flasher does not start in the root: $(cat "$logs/version.err")"
say "in the root: $(cat "$logs/version.out"); it needs the root's ${found[*]}"

say "the simulated board on $PORT in the root"
"$launcher" --preload "$modem_lines" --helper "$rom_loader" --dir "$work/board" -- \
    "$0" __board "$root" "$uid" "$gid" "$staging" "$logs" ||
    die "flashing in the root failed"

grep -q "^Chip erase completed successfully" "$logs/erase.out" || die "the erase run did not erase: $(cat "$logs/erase.out")"
[ "$(grep -c '^Hash of data verified\.$' "$logs/firmware.out")" -eq 4 ] ||
    die "the application run did not verify its four images: $(cat "$logs/firmware.out")"
[ "$(grep -c '^Hash of data verified\.$' "$logs/filesystem.out")" -eq 1 ] ||
    die "the file-system run did not verify its image: $(cat "$logs/filesystem.out")"

# What the flash must hold: the images at their offsets, erased bytes between.
flash="$work/board/flash.bin"
expected="$work/expected-flash.bin"
head -c "$(stat -c %s "$flash")" /dev/zero | tr '\0' '\377' >"$expected"
for pair in "${LAYOUT[@]}"; do
    offset=$((${pair%%:*}))
    dd if="$images/${pair#*:}" of="$expected" bs=4096 seek=$((offset / 4096)) conv=notrunc status=none
done
cmp "$flash" "$expected" >&2 || die "the board's flash is not the five images at their offsets and 0xFF elsewhere"
say "the board's flash holds the five images, 0xFF elsewhere"

rm -rf "${root:?}$staging" "$root$ROOT_PRELOAD" "$root$PORT"
rmdir "$root$ROOT_BOARD_DIR"
