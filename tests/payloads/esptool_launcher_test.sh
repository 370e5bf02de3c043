#!/bin/sh
# Checks which installed esptool the development stand-in launcher runs, that
# it hands its arguments on unchanged, and how it fails when none is there.
#
#   sh esptool_launcher_test.sh <launcher>
set -u

launcher=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
failures=0

# A fake tool that says which one ran and echoes each argument in brackets.
make_tool() { # dir name
    mkdir -p "$1"
    cat >"$1/$2" <<EOF
#!/bin/sh
echo "ran $2"
for arg in "\$@"; do printf '[%s]\n' "\$arg"; done
EOF
    chmod 755 "$1/$2"
}

make_tool "$work/first" esptool
make_tool "$work/second" esptool.py
make_tool "$work/third" esptool
mkdir -p "$work/empty" "$work/python" "$work/module/esptool" "$work/stage"
# The interpreter itself, not a wrapper script that needs more of PATH.
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$work/python/python3"
: >"$work/module/esptool/__init__.py"
cat >"$work/module/esptool/__main__.py" <<'EOF'
import sys
print("ran python3 -m esptool")
for arg in sys.argv[1:]:
    print(f"[{arg}]")
EOF
# The launcher as the installer stages it: a file called esptool.
cp "$launcher" "$work/stage/esptool"

ARGS_ECHOED='[write_flash]
[/dev/cu.usb serial]
[]
[0x* ?]'
NOT_INSTALLED="esptool is not installed on this computer"

# check <case> <dir to run in> <command> <PATH> <PYTHONPATH> <status> <stdout> <stderr>
check() {
    out=$(cd "$2" && timeout 10 env PATH="$4" PYTHONPATH="$5" "$3" write_flash "/dev/cu.usb serial" "" "0x* ?" \
        2>"$work/stderr")
    status=$?
    err=$(cat "$work/stderr")
    if [ "$status" != "$6" ] || [ "$out" != "$7" ] || [ "$err" != "$8" ]; then
        failures=$((failures + 1))
        printf 'FAILED: %s\n  status %s, wanted %s\n  stdout:\n%s\n  wanted:\n%s\n  stderr: %s\n  wanted: %s\n' \
            "$1" "$status" "$6" "$out" "$7" "$err" "$8"
    else
        printf 'ok: %s\n' "$1"
    fi
}

check "esptool.py comes first, wherever it is on PATH" "$work" "$launcher" \
    "$work/first:$work/second:$work/python" "$work/module" 0 "ran esptool.py
$ARGS_ECHOED" ""
check "esptool comes before the python module" "$work" "$launcher" \
    "$work/python:$work/third" "$work/module" 0 "ran esptool
$ARGS_ECHOED" ""
check "the python module when it can be imported" "$work" "$launcher" \
    "$work/empty:$work/python" "$work/module" 0 "ran python3 -m esptool
$ARGS_ECHOED" ""
check "python without the module is not enough" "$work" "$launcher" \
    "$work/python" "$work/empty" 127 "" "$NOT_INSTALLED"
check "nothing installed" "$work" "$launcher" \
    "$work/empty" "" 127 "" "$NOT_INSTALLED"
check "staged copy does not run itself through PATH" "$work/stage" ./esptool \
    ".:$work/stage:$work/empty" "" 127 "" "$NOT_INSTALLED"
check "staged copy still finds the installed tool" "$work/stage" ./esptool \
    ".:$work/first" "" 0 "ran esptool
$ARGS_ECHOED" ""

if [ "$failures" -ne 0 ]; then
    echo "$failures launcher case(s) failed"
    exit 1
fi
