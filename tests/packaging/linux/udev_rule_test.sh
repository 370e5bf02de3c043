#!/bin/bash
# The package's udev rule, read by this machine's udev among all its rules,
# against USB serial ports that exist only in a fake sysfs:
#
#   udev_rule_test.sh PACKAGE.deb
#
# For each port in the table, `udevadm test` shows which tags and properties
# the rules give it: the board's bridge (10c4:ea60) gets the uaccess tag and
# the ModemManager exemption, other bridges (another Silicon Labs product, a
# CH340) get neither. Needs root for a private mount namespace, where tmpfs
# mounts over /sys, /run and /dev keep the fake devices and everything
# udevadm writes away from the machine. Exits 77 (skipped) otherwise.
set -euo pipefail

die() { echo "udev_rule_test: $*" >&2; exit 1; }

# name vendor product tagged(yes/no)
ports=(
    "ttyUSB0 10c4 ea60 yes"
    "ttyUSB1 10c4 ea70 no"
    "ttyUSB2 1a86 7523 no"
)

if [ "${1:-}" = __inside ]; then
    rules=$2
    mount -t tmpfs fake-run /run
    mount -t tmpfs fake-dev /dev
    mknod -m 666 /dev/null c 1 3
    mount -t tmpfs fake-sys /sys
    mkdir -p /run/udev/rules.d /sys/bus/usb /sys/bus/usb-serial /sys/class/tty
    cp "$rules"/*.rules /run/udev/rules.d/
    failures=0
    bus=1
    for port in "${ports[@]}"; do
        read -r name vendor product tagged <<<"$port"
        # Laid out like the kernel's: USB device -> interface -> serial port -> tty.
        usb="/sys/devices/pci0000:00/0000:00:14.0/usb$bus/$bus-1"
        tty="$usb/$bus-1:1.0/$name/tty/$name"
        mkdir -p "$tty"
        printf '%s\n' "$vendor" >"$usb/idVendor"
        printf '%s\n' "$product" >"$usb/idProduct"
        printf 'DEVTYPE=usb_device\n' >"$usb/uevent"
        printf 'DEVTYPE=usb_interface\n' >"$usb/$bus-1:1.0/uevent"
        : >"$usb/$bus-1:1.0/$name/uevent"
        printf 'MAJOR=188\nMINOR=%d\nDEVNAME=%s\n' "$((bus - 1))" "$name" >"$tty/uevent"
        ln -s /sys/bus/usb "$usb/subsystem"
        ln -s /sys/bus/usb "$usb/$bus-1:1.0/subsystem"
        ln -s /sys/bus/usb-serial "$usb/$bus-1:1.0/$name/subsystem"
        ln -s /sys/class/tty "$tty/subsystem"
        ln -s "$tty" "/sys/class/tty/$name"
        bus=$((bus + 1))

        # The fake tree is not sysfs; this tells udevadm to take it anyway.
        output=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 timeout 60 udevadm test --action=add "/sys/class/tty/$name" 2>&1) ||
            die "udevadm test failed for $name: $output"
        if grep -E "rules\.d/70-tolvane-cp210x\.rules:[0-9]+ " <<<"$output" | grep -qiE "invalid|error|unknown"; then
            echo "$name: udev does not accept the rule:" >&2
            grep "70-tolvane-cp210x" <<<"$output" >&2
            failures=$((failures + 1))
            continue
        fi
        grep -q "Reading rules file: /run/udev/rules.d/70-tolvane-cp210x.rules" <<<"$output" ||
            die "udevadm did not read the rule"
        has_tag=no has_ignore=no
        grep -qE '^TAGS=.*:uaccess:' <<<"$output" && has_tag=yes
        grep -qx 'ID_MM_DEVICE_IGNORE=1' <<<"$output" && has_ignore=yes
        if [ "$has_tag" != "$tagged" ] || [ "$has_ignore" != "$tagged" ]; then
            echo "$name ($vendor:$product): uaccess tag $has_tag, ModemManager ignore $has_ignore; expected $tagged" >&2
            failures=$((failures + 1))
        else
            echo "$name ($vendor:$product): uaccess tag $has_tag, ModemManager ignore $has_ignore"
        fi
    done
    [ "$failures" -eq 0 ]
    exit
fi

deb=${1:?usage: udev_rule_test.sh PACKAGE.deb}
[ -f "$deb" ] || die "no package at $deb"
. "$(dirname "$(readlink -f "$0")")/../../support/namespaces.sh"
skip_without_namespaces udev_rule_test
command -v udevadm >/dev/null || die "udevadm not found (Debian package udev)"

work=$(mktemp -d /tmp/tolvane-udev-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work/root"
rules="$work/root/usr/lib/udev/rules.d"
[ -n "$(ls "$rules"/*.rules 2>/dev/null)" ] || die "the package holds no udev rule"
# The uaccess tag is acted on by 73-seat-late.rules: the rule must come first.
for rule in "$rules"/*.rules; do
    [[ "$(basename "$rule")" < "73-seat-late.rules" ]] ||
        die "$(basename "$rule") sorts after 73-seat-late.rules, so its uaccess tag comes too late"
done
unshare -m --propagation private -- "$0" __inside "$rules"
