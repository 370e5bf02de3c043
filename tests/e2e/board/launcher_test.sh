#!/bin/bash
# The fake-board launcher as its callers meet it, from outside:
#   launcher_test.sh with-fake-board.sh --preload LIB --helper PROGRAM
# It hands back the command's status, leaves nothing behind, keeps its mounts
# to itself, passes a stop signal on, and skips where it cannot work.
# The commands in single quotes expand inside the board's namespace.
# shellcheck disable=SC2016
set -uo pipefail
launcher=("$@")
[ "${#launcher[@]}" -gt 0 ] || { echo "usage: $0 with-fake-board.sh [options]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root" >&2
    exit 77
fi

work=$(mktemp -d /tmp/fake-board-launcher-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Bounded wait for a file to appear.
wait_for() {
    for _ in $(seq 200); do
        [ -e "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

# A host /dev/ttyUSB0 (a real adapter) is left alone; one that does not
# exist must not appear.
host_had_tty_usb0=0
[ -e /dev/ttyUSB0 ] && host_had_tty_usb0=1

# 1. The command's exit status comes back, and the temporary board is gone.
"${launcher[@]}" -- sh -c 'echo "$FAKE_BOARD_DIR" >"$1"; exit 3' sh "$work/dir-used"
status=$?
[ "$status" -eq 3 ] || fail "exit status $status, expected 3"
used=$(cat "$work/dir-used" 2>/dev/null)
[ -n "$used" ] || fail "the command did not get FAKE_BOARD_DIR"
[ -n "$used" ] && [ -e "$used" ] && fail "the board directory $used is left behind"

# 2. While a command runs inside, the machine outside sees none of it.
"${launcher[@]}" --dir "$work/board" -- sh -c 'touch "$FAKE_BOARD_DIR/running"; exec sleep 30' &
pid=$!
if wait_for "$work/board/running"; then
    [ -L "/sys/class/tty/ttyUSB0" ] && fail "the fake sysfs entry shows outside"
    [ -e /sys/class/tty/tty0 ] || [ -e /sys/class/tty/console ] ||
        fail "the real /sys/class/tty is hidden outside"
    [ "$host_had_tty_usb0" -eq 0 ] && [ -e /dev/ttyUSB0 ] && fail "/dev/ttyUSB0 appeared outside"
    # 3. A stop signal reaches the command, and the launcher ends with it.
    kill -TERM "$pid"
    ended=0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || { ended=1; break; }
        sleep 0.05
    done
    if [ "$ended" -eq 1 ]; then
        wait "$pid"
        status=$?
        [ "$status" -eq 143 ] || fail "status after SIGTERM was $status, expected 143"
    else
        fail "the launcher did not end within 5 s of SIGTERM"
        kill -KILL "$pid" 2>/dev/null
    fi
else
    fail "the command never ran"
    kill -KILL "$pid" 2>/dev/null
fi
wait "$pid" 2>/dev/null
# --dir is the caller's: it stays, with the board's files in it.
[ -f "$work/board/events" ] || fail "--dir was not kept"

# 4. The options reach the board: an unplugged start and a refused read.
"${launcher[@]}" --no-board --fail GET -- sh -c '
    [ -z "$(ls "$FAKE_BOARD_DIR/tty")" ] || exit 10
    grep -qw GET "$FAKE_BOARD_FAIL_FILE" || exit 11
    "$FAKE_BOARD_SCRIPT" plug && [ -L /sys/class/tty/ttyUSB0 ] || exit 12
    [ -c /dev/ttyUSB0 ] || exit 13
    case " $LD_PRELOAD " in *fake_modem_lines*) ;; *) exit 14 ;; esac'
status=$?
[ "$status" -eq 0 ] || fail "inside check $status (10 board present, 11 --fail lost, 12 plug, 13 no device, 14 no preload)"

# 5. Bytes written just before the command ends are on record once the
# launcher returns; nothing else is.
"${launcher[@]}" --dir "$work/wire" -- sh -c 'printf TEST >"$FAKE_BOARD_PORT"'
status=$?
[ "$status" -eq 0 ] || fail "writing to the port failed with $status"
[ "$(cat "$work/wire/received" 2>/dev/null)" = TEST ] || fail "received '$(cat "$work/wire/received" 2>/dev/null)', expected TEST"
grep -q ' RX 54455354$' "$work/wire/events" || fail "the events do not show the bytes: $(cat "$work/wire/events")"

# 6. A second board: its own port, sysfs entry, USB address and records;
# unplugging it leaves the first plugged in, and plugging it back gives it
# a new address, as the kernel does.
"${launcher[@]}" --second-board --second-serial 9f3a --dir "$work/two" -- sh -c '
    usb() { cat "/sys/class/tty/$1/device/../../$2"; }
    [ "$FAKE_BOARD2_PORT" = /dev/ttyUSB1 ] && [ -c /dev/ttyUSB1 ] || exit 20
    [ "$(usb ttyUSB1 serial)" = 9f3a ] && [ "$(usb ttyUSB0 serial)" = 0001 ] || exit 21
    [ "$(usb ttyUSB0 devnum)" = 3 ] && [ "$(usb ttyUSB1 devnum)" = 4 ] || exit 22
    printf ONE >"$FAKE_BOARD_PORT" && printf TWO >"$FAKE_BOARD2_PORT" || exit 23
    "$FAKE_BOARD_SCRIPT" unplug ttyUSB1
    [ -L /sys/class/tty/ttyUSB0 ] && [ ! -e /sys/class/tty/ttyUSB1 ] || exit 24
    "$FAKE_BOARD_SCRIPT" plug ttyUSB1
    [ "$(usb ttyUSB1 devnum)" = 5 ] && [ "$(usb ttyUSB0 devnum)" = 3 ] || exit 25'
status=$?
[ "$status" -eq 0 ] || fail "second board: inside check $status (20 port, 21 strings, 22 addresses, 23 write, 24 unplug, 25 replug)"
[ "$(cat "$work/two/received" 2>/dev/null)" = ONE ] || fail "the first board received '$(cat "$work/two/received")'"
[ "$(cat "$work/two/second/received" 2>/dev/null)" = TWO ] ||
    fail "the second board received '$(cat "$work/two/second/received")'"

# 7. Where it cannot work it says so with the skip code, not a failure.
# The other user runs a copy, laid out as the launcher expects: the clone may
# sit in a directory only root may enter (root's own home, say).
as_nobody=$(mktemp -d /tmp/fake-board-launcher-nobody.XXXXXX)
trap 'rm -rf "$work" "$as_nobody"' EXIT
mkdir -p "$as_nobody/e2e/board" "$as_nobody/support"
install -m 0755 "${launcher[0]}" "$as_nobody/e2e/board/with-fake-board.sh"
install -m 0644 "$(dirname "$(readlink -f "${launcher[0]}")")/../../support/namespaces.sh" "$as_nobody/support/"
chmod -R a+rX "$as_nobody"
status=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$as_nobody/e2e/board/with-fake-board.sh" \
    "${launcher[@]:1}" -- true >/dev/null 2>&1; echo $?)
[ "$status" -eq 77 ] || fail "without root the status was $status, expected 77"

[ "$failures" -eq 0 ] && echo "launcher: all checks passed"
[ "$failures" -eq 0 ]
