"""The wizard scenarios, used the way a person uses the wizard: each a
function of the scenario's world (harness.Run), in the table SCENARIOS at
the end, by the name CTest gives it. CTest sets up the board's side of each
(tests/e2e/CMakeLists.txt): its faults, its pace, whether it is plugged in.

Most scenarios run the shipped installer, whose own flasher writes the
simulated ESP32 on the board's side (fake_rom_loader), and check the
board's flash against the images that installer carries. esptool_fails
runs the test build that carries the recording stand-in esptool instead,
on the recording board. The cause_* scenarios check error page 9 against
the installer's own table of failure causes.
"""

import grp
import json
import os
import pwd
import re
import signal
import subprocess
import time

from harness import (ERROR_REASON, FAILURE_DELAY_S, FLASH_LAYOUT, PAGES, PORT, REBOOT_WAIT_S, STEP_S, WAIT, Failed,
                     PortHolder, causes, check, diagnosis_busy, log, run_log, run_log_file, start_file_manager, x)

BAR_WAIT = 90      # the bar counts 100 points at 200 ms each, and waits at 87 % for the last write
# The pace of the pages' own waits each scenario starts the installer with,
# in percent of the shipped waits (Run.start):
# - SHIPPED where a check times the pages at their shipped waits: the bar's
#   step and the reboot page's 3 s (happy_path), the 1.5 s between a failure
#   and the error page (stand_ins_refused), and where the installing page
#   must be seen although the job ends at once, so that it stays only for the
#   delay before the error page;
# - WATCHED where the installing page is read as it moves (watch_installing),
#   and where a pace-scaled wait is timed by the pace the pages were given:
#   its last message shows only while the bar climbs its last 13 points, and
#   a bar that counts one point at a time must be seen at 20 values or more,
#   so each step stays long against a reading of the window;
# - FAST everywhere else: nothing there waits on the pages' pace.
SHIPPED, WATCHED, FAST = 100, 50, 10
NO_PORT = "Couldn't find a com port connected to the product"
BOARD_LINES = [
    f"Port Name: {PORT}",
    "  USB Port Info:",
    '    Manufacturer: Some("Silicon Labs")',
    '    Product: Some("CP2102 USB to UART Bridge Controller")',
    '    Serial Number: Some("0001")',
]
STAGING_LINES = ["Writing firmware data", "Writing filesystem data", "Writing esptool data",
                 "Writing bootloader data", "Writing boot_app data", "Writing partitions data"]
PROGRESS_MESSAGES = ["Searching for the Tolvane...", "Saving current working directory...",
                     "Changing to temporary directory...", "Collecting necessary resources...",
                     "Installing the new program on the Light...", "Almost done...", "Finishing it up!...",
                     "Done!"]
COMMON_ARGS = ["--chip", "esp32", "--port", PORT]
WRITE_ARGS = COMMON_ARGS + ["--baud", "460800", "--before", "default_reset", "--after", "hard_reset",
                            "write_flash", "-z", "--flash_mode", "dio"]
ESPTOOL_RUNS = [
    ("erase", COMMON_ARGS + ["erase_flash"]),
    ("firmware", WRITE_ARGS + ["--flash_freq", "40m", "--flash_size", "detect", "0x1000", "bootloader.bin",
                               "0x8000", "partitions.bin", "0xe000", "boot_app0.bin", "0x10000",
                               "firmware.bin"]),
    ("filesystem", WRITE_ARGS + ["--flash_size", "detect", "2686976", "littlefs.bin"]),
]
# The shipped installer's esptool is our flasher: the first line of each run,
# and the runs of the job in order (where each image lands: FLASH_LAYOUT).
FLASHER_FIRST_LINE = "tolvane-flasher 1.0.0"
FLASHER_RUNS = ["erase", "firmware", "filesystem"]
HARD_RESET = ["RTS true", "RTS false"]  # how the flasher ends a run
# The light test's sequence; each process keeps its own record of the lines,
# so the installer's first DTR false counts as a change there.
LIGHT_TEST = ["RTS true", "DTR false", "DTR true", "RTS false"]
TEST_BYTES = "RX 54455354"
STAND_INS_REFUSED = ("This build carries development stand-in images, not the device's software, and will not write "
                     "them to a board. Build with the genuine images (README, \"Device images\"), or set "
                     "TOLVANE_ALLOW_STANDIN_IMAGES=1 to write the stand-ins to a test board")



def to_installing_page(run, window):
    """Welcome, agreement (Next does nothing until accepted), driver success, Continue."""
    view = run.page(window, "welcome")
    window.press(view, "Install")

    view = run.page(window, "agreement")
    accept, decline = "I accept the terms in the License Agreement", "I do not accept the terms in the License Agreement"
    check(view.chosen(decline) and not view.chosen(accept),
          f"on entry the agreement page should have {decline!r} chosen; it shows {view.describe()}")
    window.press(view, "Next")
    time.sleep(1.5)  # time enough for the host's answer and a page change
    view = window.wait_page("agreement", timeout=5)
    window.click(view, "radio button", accept)
    view = window.wait_for(lambda v: v.chosen(accept) and not v.chosen(decline), f"{accept!r} chosen after clicking it")
    run.shots.take(window, "agreement-accepted")
    window.press(view, "Next")

    view = run.page(window, "driver-success")
    window.press(view, "Continue")


def watch_installing(run, window, header):
    """From the installing page's entry to the upload complete page: the bar
    only rises, the progress messages appear in the job's order."""
    view = run.page(window, "installing", header)
    # Fresh: at the bottom of the bar. Its first text, "Starting...", lasts
    # only until the job's first message, a few milliseconds after the page's
    # call, and the accessibility tree shows the page a moment late, so the
    # page may already show a later message and the bar its first points
    # (one per step: 200 ms at the shipped pace). On a busy machine that
    # moment may be seconds late, so the bar may have counted as many points
    # as the time since the button was pressed allows, and no more.
    first = [t for t in view.texts if t in ["Starting..."] + PROGRESS_MESSAGES]
    counted = 5 + (time.monotonic() - window.clicked_at) / window.program.paced(STEP_S)
    check(view.progress() is not None and view.progress() <= counted and len(first) == 1,
          f"the installing page did not start fresh near 0 %: {view.progress()} % "
          f"{time.monotonic() - window.clicked_at:.1f} s after the press, {view.describe()}")
    values, messages = [view.progress()], first
    order = ["Starting..."] + PROGRESS_MESSAGES

    def seen(message):
        if not messages or messages[-1] != message:
            messages.append(message)

    # A walk of the whole page reads it as it is, but takes many calls (up
    # to a second on a busy machine); the last message shows only while the
    # bar climbs its last 13 points. So between walks the message and the
    # bar are read again on their own, a call each; the page is walked again
    # when they are gone (the page changed), and every two seconds besides.
    deadline = time.monotonic() + BAR_WAIT
    read_at = [time.monotonic()]
    message_node = bar_node = None
    walked_at = 0
    while time.monotonic() < deadline:
        if message_node is None or time.monotonic() - walked_at > 2:
            try:
                view = window.view()
                message_node, bar_node = window.find("paragraph", order), window.find("progress bar")
            except Exception:  # the page changed under the walk; look again
                message_node = None
                time.sleep(0.05)
                continue
            walked_at = time.monotonic()
            read_at.append(walked_at)
            if view.shows(PAGES["upload-complete"][1][0]):
                break
            if view.progress() is not None:
                values.append(view.progress())
            for message in order:
                if view.shows(message):
                    seen(message)
            if bar_node is None:
                message_node = None
        else:
            # The bar first: an object gone with its page may answer
            # anything, but the message read after it still on the page,
            # and the bar not marked gone, vouch for it; and the bar only
            # ever shows whole points.
            try:
                value = bar_node.queryValue().currentValue
                text = message_node.queryText().getText(0, -1).strip()
                gone = bar_node.getState().contains(window.pyatspi.STATE_DEFUNCT)
            except Exception:  # gone with its page: the next walk tells
                message_node = None
                continue
            if gone or text not in order or value not in range(101):
                message_node = None
                continue
            read_at.append(time.monotonic())
            seen(text)
            values.append(value)
        time.sleep(0.03)
    else:
        raise Failed(f"the bar did not reach 100 % within {BAR_WAIT} s; it showed {sorted(set(values))}, "
                     f"messages {messages}")
    gaps = [b - a for a, b in zip(read_at, read_at[1:])] or [0]
    log(f"bar values seen: {sorted(set(values))}; messages in order: {messages}; {len(read_at)} readings, "
        f"{max(gaps):.2f} s apart at most, one step {window.program.paced(STEP_S):g} s")
    check(values == sorted(values), f"the bar went backwards: {values}")
    check(len(set(values)) >= 20 and values[-1] >= 90,
          f"the bar should count up to 100 one point at a time; it showed {sorted(set(values))}")
    order = ["Starting..."] + PROGRESS_MESSAGES
    check([order.index(m) for m in messages] == sorted(order.index(m) for m in messages),
          f"progress messages out of order: {messages}")
    check(messages and messages[-1] == "Done!", f"the last progress message was not 'Done!': {messages}")
    return messages


def expect_runs(run, kinds_and_args, staging):
    """The recording stand-in's runs: arguments, working directory, images."""
    runs = run.esptool_runs()
    seen = [[r["kind"], r["args"]] for r in runs]
    check(seen == kinds_and_args, f"esptool ran {json.dumps(seen)}, expected {json.dumps(kinds_and_args)}")
    for r in runs:
        check(os.path.realpath(r["cwd"]) == os.path.realpath(staging),
              f"the {r['kind']} run worked in {r['cwd']}, not in the staging directory {staging}")
        check(not r["problems"], f"the {r['kind']} run found problems: {r['problems']}")
        check(r["port_exists"], f"the {r['kind']} run did not find the board's port {r['port']}")


def staging_directory_of(program, run):
    prefix = "The current temp_dir path is "
    paths = [line[len(prefix):] for line in program.lines() if line.startswith(prefix)]
    check(paths, "no staging directory was announced")
    staging = paths[-1]
    check(os.path.dirname(staging) == run.tmpdir,
          f"the staging directory {staging} is not directly under the TMPDIR given, {run.tmpdir}")
    return staging


# --- what the flasher did, seen from its console lines and the board --------

def flasher_output(lines, end):
    """The flasher's own lines in the last job's tool runs, one list per run:
    those between the job's "Using COM port" line and END, the job's first
    line after the runs."""
    using = f"Using COM port: {PORT}"
    check(using in lines, f"no line {using!r}: {lines}")
    start = len(lines) - 1 - lines[::-1].index(using)
    check(end in lines[start:], f"no line {end!r} after the job's {using!r}: {lines[start:]}")
    output = lines[start + 1:lines.index(end, start)]
    check(output[:1] == [FLASHER_FIRST_LINE], f"the tool's output does not start with {FLASHER_FIRST_LINE!r}: {output}")
    runs = []
    for line in output:
        if line == FLASHER_FIRST_LINE:
            runs.append([])
        runs[-1].append(line)
    return runs


def expect_flasher_run(run, kind, lines):
    """One whole run of the flasher, by what it printed: the command line it
    was given shows in the rate it moved to and in what it wrote where."""
    where = f"the {kind} run printed {lines}"
    check(lines[:2] == [FLASHER_FIRST_LINE, f"Serial port {PORT}"], where)
    check(lines[-1] == "Hard resetting via RTS pin...", f"{where}; it did not end with a hard reset")
    # The simulated board runs the flasher stub, so every run goes through it.
    check("Stub running." in lines, f"{where}; it did not flash through the flasher stub")
    # Only the writing command lines ask for 460800 Bd.
    check(("Changing baud rate to 460800" in lines) == (kind != "erase"), where)
    erased = [line for line in lines if line.startswith("Chip erase completed successfully")]
    check(len(erased) == (1 if kind == "erase" else 0), where)
    wrote = [m.groups() for m in (re.fullmatch(r"Wrote (\d+) bytes \(\d+ compressed\) at 0x([0-9a-f]{8}) in .*", line)
                                  for line in lines) if m]
    expected = [(str(os.path.getsize(os.path.join(run.args.images, name))), f"{offset:08x}")
                for offset, name in FLASH_LAYOUT.get(kind, [])]
    check(wrote == expected, f"{where}; it wrote (size, offset) {wrote}, expected {expected}")
    check(lines.count("Hash of data verified.") == len(expected), f"{where}; not one verified hash per image")


def expect_complete_job(run, program):
    """The last job ran the flasher three times, each run whole, and the flash
    holds exactly the carried images at their offsets, 0xFF elsewhere."""
    runs = flasher_output(program.lines(), "upload finished")
    check(len(runs) == len(FLASHER_RUNS), f"the tool ran {len(runs)} times, not 3: {runs}")
    for kind, lines in zip(FLASHER_RUNS, runs):
        expect_flasher_run(run, kind, lines)
    expect_flash(run, run.expected_flash(FLASH_LAYOUT), "after the job")


def expect_flash(run, expected, when):
    flash = run.flash()
    if flash == expected:
        return
    check(len(flash) == len(expected), f"the flash has {len(flash)} bytes, not {len(expected)}")
    at = next(i for i in range(0, len(flash), 4096) if flash[i:i + 4096] != expected[i:i + 4096])
    at = next(i for i in range(at, at + 4096) if flash[i] != expected[i])
    regions = [f"{name} at 0x{offset:x}" for layout in FLASH_LAYOUT.values() for offset, name in layout
               if offset <= at < offset + os.path.getsize(os.path.join(run.args.images, name))]
    raise Failed(f"{when}, the flash differs first at 0x{at:06x} ({regions[0] if regions else 'outside the images'}): "
                 f"0x{flash[at]:02x}, expected 0x{expected[at]:02x}")


def expect_test_after_hard_reset(run):
    """The light test's TEST reached the board running its application, after
    the flasher's hard reset and the light test's own line sequence."""
    timeline = run.board_timeline()
    events = [event for _, event in timeline]
    tail = HARD_RESET + LIGHT_TEST + [TEST_BYTES]
    check(events[-len(tail):] == tail,
          f"the board's last events are {events[-len(tail) - 2:]}, not the flasher's hard reset "
          f"{HARD_RESET}, the light test's {LIGHT_TEST} and TEST")
    check(events.count(TEST_BYTES) == 1, "TEST reached the board more than once")
    pause = timeline[-1][0] - timeline[-3][0]
    check(pause >= 1.95, f"TEST came {pause:.2f} s after DTR was asserted, not after the 2 s pause")
    with open(os.path.join(run.board_dir, "received"), "rb") as f:
        received = f.read()
    check(received.endswith(b"TEST"), f"the board's last received bytes are {received[-16:]!r}, not TEST")
    starts = [line for line in run.chip_log() if line.startswith("left reset")]
    check(starts and "booting the application" in starts[-1],
          f"the chip's last start was {starts[-1:]}, not into its application")


# --- each scenario ------------------------------------------------------

def scenario_happy_path(run, pace=SHIPPED):
    program, window = run.start(pace)
    to_installing_page(run, window)
    messages = watch_installing(run, window, "Driver Installed")
    missing = [m for m in PROGRESS_MESSAGES[3:6] if m not in messages]
    check(not missing, f"these progress messages never showed: {missing} (seen {messages})")

    view = run.page(window, "upload-complete")
    staging = staging_directory_of(program, run)
    window.press(view, "Continue")

    view = window.wait_page("reboot")
    shown_at = time.monotonic()
    # Screen readers hear the page changes: the header, and the reboot's end.
    check(view.header_live == "polite", f"the header is no polite live region: live={view.header_live!r}")
    status = PAGES["reboot"][1][0]
    check(view.live(status) == "polite", f"{status!r} is no polite live region: live={view.live(status)!r}")
    check(view.control("push button", "Enter") is None, "the reboot page shows Enter at once")
    run.shots.take(window, "reboot")
    view = window.wait_for(lambda v: v.control("push button", "Enter") is not None, "Enter button", timeout=10)
    waited = time.monotonic() - shown_at
    log(f"Enter appeared {waited:.2f} s after the reboot page")
    wait = program.paced(REBOOT_WAIT_S)
    check(wait - 0.5 <= waited <= wait + 3.0,
          f"Enter appeared {waited:.1f} s after the reboot page, not after about {wait:g} s")
    view = run.page(window, "rebooted")
    check(view.live("Tolvane Rebooted.") == "polite",
          f"'Tolvane Rebooted.' is no polite live region: live={view.live('Tolvane Rebooted.')!r}")
    window.press(view, "Enter")

    view = run.page(window, "complete")
    window.press(view, "Finish")
    code = program.wait_exit()
    check(code == 0, f"Finish ended the program with {code}, not 0")

    check(not os.path.exists(staging), f"the staging directory {staging} is still there")
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")

    # The job's own lines, with the flasher's output between them.
    lines = program.output_until_end()
    expected = ([f"The current temp_dir path is {staging}"] + STAGING_LINES + BOARD_LINES +
                [f"Using COM port: {PORT}", "upload finished", "Successfully deleted the temp_dir"] +
                BOARD_LINES)  # the light test looks for the board again
    check("upload finished" in lines, f"the job did not finish: {lines}")
    start, end = lines.index(f"Using COM port: {PORT}") + 1, lines.index("upload finished")
    job = lines[:start] + lines[end:]
    check(job == expected, "the job's console lines differ:\n  got      " + "\n           ".join(job) +
          "\n  expected " + "\n           ".join(expected))
    expect_complete_job(run, program)
    expect_test_after_hard_reset(run)


def expect_error_page_after_delay(run, program, window, failure_line):
    """Error page 9 follows the job's failure after the pages' failure delay."""
    failed_at = program.wait_line(failure_line)
    window.wait_page("error")
    delay = time.monotonic() - failed_at
    run.page(window, "error")
    log(f"error page {delay:.2f} s after the failure line")
    # Generous above: reading the window lags behind it on a busy machine.
    expected = program.paced(FAILURE_DELAY_S)
    check(expected - 0.1 <= delay <= expected + 3.5,
          f"the error page came {delay:.2f} s after the failure, not about {expected:g} s")


def scenario_no_board(run):
    program, window = run.start(WATCHED)
    to_installing_page(run, window)
    run.page(window, "installing", "Driver Installed")
    expect_error_page_after_delay(run, program, window, f"Error getting the available com ports: {NO_PORT}")
    check(FLASHER_FIRST_LINE not in program.lines(), "the flasher ran without a board")
    check(run.board_events() == [], f"the board saw {run.board_events()} while unplugged")
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")

    subprocess.run([os.environ["FAKE_BOARD_SCRIPT"], "plug"], check=True, timeout=WAIT)
    view = window.wait_page("error")
    window.press(view, "Try Again")
    watch_installing(run, window, "Installing")
    run.page(window, "upload-complete")
    staging_directory_of(program, run)
    expect_complete_job(run, program)
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")
    announced = [line for line in program.lines() if line.startswith("The current temp_dir path is ")]
    check(len(announced) == 2, f"expected two jobs, the console shows {announced}")


def scenario_stand_ins_refused(run):
    """Without TOLVANE_ALLOW_STANDIN_IMAGES the installer, which carries
    stand-in images, touches neither the disk nor the board."""
    program, window = run.start(SHIPPED, allow_stand_ins=False)
    to_installing_page(run, window)
    run.page(window, "installing", "Driver Installed")
    expect_error_page_after_delay(run, program, window, STAND_INS_REFUSED)
    check(FLASHER_FIRST_LINE not in program.lines(), "the flasher ran over stand-in images")
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")
    check(program.lines() == [STAND_INS_REFUSED], f"the console shows {program.lines()}")
    check(run.board_events() == [], f"the board saw {run.board_events()}")
    # Still the old firmware, which has no erased byte.
    check(b"\xff" not in run.flash(), "the board's flash was erased")


def expect_run_log(run, console, tool_error):
    """The run log holds what the program's standard output showed, our
    lines and the flasher's, in order, and the flasher's error line from its
    standard error. A line is logged just after it is printed, so the log
    may lag a moment."""
    deadline = time.monotonic() + WAIT
    while True:
        entries = run_log(run)
        logged = [text for source, text in entries if source in ("console", "tool-out")]
        if logged[:len(console)] == console or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    check(logged[:len(console)] == console, "the run log's standard output lines differ:\n  got      " +
          "\n           ".join(logged) + "\n  expected " + "\n           ".join(console))
    check(("tool-err", tool_error) in entries, f"the run log lacks the flasher's {tool_error!r}")
    check(entries[0] == ("note", "Tolvane Installer 1.0.0"), f"the run log starts with {entries[:1]}")


def scenario_board_fault_mid_write(run, chip_line, flasher_error, flasher_status, env_extra=None):
    """The board fails in the middle of firmware.bin, as the board's faults
    (set by CTest) make it: the wizard shows the error page, the job cleans
    up; Try Again, with the board healthy again, installs everything.
    ENV_EXTRA goes to the installer, and through it to the flasher."""
    program, window = run.start(WATCHED, env_extra=env_extra)
    to_installing_page(run, window)
    run.page(window, "installing", "Driver Installed")
    failed = "Error flashing the firmware to the board: Flashing proccess didn't exit successfully"
    program.wait_line(failed, timeout=60)
    run.page(window, "error")
    check(chip_line in run.chip_log(), f"the simulated chip never logged {chip_line!r}")
    errors = [line for line in program.stderr_lines() if line.startswith("Error: ")]
    check(len(errors) == 1 and re.fullmatch(flasher_error, errors[0]),
          f"the flasher's error lines are {errors}, expected one matching {flasher_error!r}")

    status_line = f"Got status code from flashing process but it wasn't 0: {flasher_status}"
    runs = flasher_output(program.lines(), status_line)
    check(len(runs) == 2, f"the tool ran {len(runs)} times, not erase and firmware: {runs}")
    expect_flasher_run(run, "erase", runs[0])
    lines = program.lines()
    tail = lines[lines.index(status_line):]
    check(tail == [status_line, failed],
          f"the console ends with {tail}")
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")
    expect_run_log(run, lines[:lines.index(failed) + 1], errors[0])
    cwd = os.readlink(f"/proc/{program.pid}/cwd")
    check(cwd == run.workdir, f"the program works in {cwd}, not where it started, {run.workdir}")
    # The firmware stopped part way; the file system was never written.
    check(run.flash() != run.expected_flash(FLASH_LAYOUT), "the flash is complete although the write failed")

    view = window.wait_page("error")
    window.press(view, "Try Again")
    watch_installing(run, window, "Installing")
    run.page(window, "upload-complete")
    expect_complete_job(run, program)
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")


def scenario_esptool_fails(run):
    """The test build's recording stand-in ends the application write with
    exit status 2: checks each run's arguments and working directory, which
    the flasher's scenarios see only through their effects."""
    # The stand-in's runs end at once: the installing page stays only for
    # the delay before the error page.
    program, window = run.start(SHIPPED, "firmware=2")
    to_installing_page(run, window)
    run.page(window, "installing", "Driver Installed")
    program.wait_line("Got status code from flashing process but it wasn't 0: 2")
    run.page(window, "error")
    staging = staging_directory_of(program, run)
    expect_runs(run, [list(r) for r in ESPTOOL_RUNS[:2]], staging)
    lines = program.lines()
    tail = lines[lines.index(f"Using COM port: {PORT}"):]
    expected = [f"Using COM port: {PORT}", f"esptool (test stand-in) erase run on {PORT}",
                f"esptool (test stand-in) firmware run on {PORT}",
                "Got status code from flashing process but it wasn't 0: 2",
                "Error flashing the firmware to the board: Flashing proccess didn't exit successfully"]
    check(tail == expected, f"the console ends with {tail}, expected {expected}")
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")
    cwd = os.readlink(f"/proc/{program.pid}/cwd")
    check(cwd == run.workdir, f"the program works in {cwd}, not where it started, {run.workdir}")


def scenario_close_mid_job(run):
    """Closing the window while the board erases (slowly, as CTest sets it)
    ends the program at once and removes the staging directory; the erase
    run goes on by itself. A later start installs everything."""
    program, window = run.start(FAST)
    to_installing_page(run, window)
    window.wait_for(lambda v: v.shows("Collecting necessary resources..."), "erase under way")
    run.wait_chip("stub ERASE_FLASH: ok")  # the stub has begun erasing the whole flash
    tools = program.tools()
    check(len(tools) == 1 and tools[0].args[-1] == "erase_flash",
          f"tool runs under way: {[t.args for t in tools]}, not the erase alone")
    run.tools += tools
    run.shots.take(window, "installing-erase", settle=False)

    closed_at = time.monotonic()
    x(run.display, run.args.close_tool, window.x_id)
    code = program.wait_exit(timeout=15)
    took = time.monotonic() - closed_at
    log(f"the program ended {took:.2f} s after the window was closed, with {code}")
    check(code == 0, f"closing the window ended the program with {code}, not 0")
    check(took < 5, f"closing took {took:.1f} s: the program waited for the job")
    check(tools[0].alive(), "the erase run had already ended: the window was not closed mid-job")
    check(run.staging_left() == [], f"left in TMPDIR after closing mid-job: {run.staging_left()}")

    # A later run, as after a restart: from the welcome page to a job that works.
    run.stop()
    program, window = run.start(WATCHED)
    to_installing_page(run, window)
    watch_installing(run, window, "Driver Installed")
    run.page(window, "upload-complete")
    staging_directory_of(program, run)
    expect_complete_job(run, program)
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")
    x(run.display, run.args.close_tool, window.x_id)
    code = program.wait_exit()
    check(code == 0, f"closing the window ended the second run with {code}, not 0")


def scenario_signal_mid_job(run):
    """SIGTERM while the board erases (a logout, say) ends the program by that
    signal, ends the erase run with it, so no orphan keeps the port, and
    removes the staging directory; the run log says why the run stopped."""
    program, window = run.start(FAST)
    to_installing_page(run, window)
    window.wait_for(lambda v: v.shows("Collecting necessary resources..."), "erase under way")
    run.wait_chip("stub ERASE_FLASH: ok")
    tools = program.tools()
    check(len(tools) == 1 and tools[0].args[-1] == "erase_flash",
          f"tool runs under way: {[t.args for t in tools]}, not the erase alone")
    run.tools += tools

    os.kill(program.pid, signal.SIGTERM)
    code = program.wait_exit(timeout=15)
    log(f"after SIGTERM the program ended with {code}")
    check(code == -signal.SIGTERM, f"after SIGTERM the program ended with {code}, not by the signal")
    deadline = time.monotonic() + 5
    while tools[0].alive() and time.monotonic() < deadline:
        time.sleep(0.05)
    check(not tools[0].alive(), "the erase run outlived the program")
    check(run.staging_left() == [], f"left in TMPDIR after SIGTERM: {run.staging_left()}")
    with open(os.path.join(run.home, "state", "tolvane-installer", "latest.log"), encoding="utf-8") as log_file:
        check("ended by SIGTERM" in log_file.read(), "the run log does not say the run was ended by SIGTERM")


# --- why it failed ---------------------------------------------------------

def announced(view, text):
    """Whether the page shows `text` where a screen reader says it unasked: an alert or a live region."""
    return any(text in n.words() and (n.role in ("alert", "notification") or n.live in ("assertive", "polite"))
               for n in view.nodes)


def expect_cause(run, window, cause, shot="error-cause"):
    """Error page 9 as a failure leaves it: its own texts and Try Again as
    always, below them `cause`, announced, then the run log and the button
    to its folder."""
    window.wait_for(lambda v: v.shows(ERROR_REASON) and v.shows(cause), f"error page 9 saying {cause!r}",
                    timeout=90)
    view = run.page(window, "error")
    log(f"page 9 says why: {cause!r}")
    check(announced(view, cause), f"the cause is not in an alert or live region: {view.describe()}")
    log_line = f"Run log: {run_log_file(run)}"
    check(view.shows(log_line), f"page 9 does not show {log_line!r}: {view.describe()}")
    button = view.control("push button", "Show the log's folder")
    try_again = view.control("push button", "Try Again")
    check(button is not None and try_again is not None, f"page 9 lacks its buttons: {view.describe()}")
    check(button.box[1] >= try_again.box[1] + try_again.box[3],
          f"the log's button {button.box} is not below Try Again {try_again.box}")
    run.shots.take(window, shot)
    with open(run_log_file(run), encoding="utf-8") as run_log_text:
        check("cause for the window: " in run_log_text.read(), "the run log does not name the cause")
    return view


def scenario_cause_on_board(run, name):
    """The board fails in the way CTest set it up; page 9 says so in the table's words."""
    program, window = run.start(FAST)
    to_installing_page(run, window)
    expect_cause(run, window, causes(run)[name])
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")


def scenario_cause_no_board(run):
    """No board: the platform's diagnosis where it can look at the USB bus,
    else the table's own words."""
    program, window = run.start(FAST)
    to_installing_page(run, window)
    if os.path.isdir("/sys/bus/usb/devices"):
        cause = ("No CP210x (USB 10c4:ea60) is on the USB bus. Check the cable and the socket: a charge-only cable, "
                 "which many are, shows nothing; use one that carries data.")
    else:
        cause = causes(run)["no_board"]
    expect_cause(run, window, cause)


def scenario_cause_port_held(run):
    """Another program holds the port: page 9 names it; once it lets go, Try
    Again installs everything. The log's folder button reaches the file
    manager with this run's log and nothing else."""
    noted = start_file_manager(run)
    program, window = run.start(WATCHED)
    holder = PortHolder("ModemManager")
    run.helpers.append(holder.process)
    to_installing_page(run, window)
    view = expect_cause(run, window, diagnosis_busy(holder))
    check(run.board_events() == [], f"the board saw {run.board_events()} while its port was held")

    window.press_by_keyboard("Show the log's folder")
    deadline = time.monotonic() + WAIT
    while not (os.path.exists(noted) and os.path.getsize(noted)) and time.monotonic() < deadline:
        time.sleep(0.1)
    calls = []
    if os.path.exists(noted):
        with open(noted) as f:
            calls = [json.loads(line) for line in f]
    expected = [["ShowItems", [[f"file://{run_log_file(run)}"], ""]]]
    check(calls == expected, f"the file manager was asked {calls}, not {expected}")

    holder.stop()
    view = window.wait_page("error")
    window.press(view, "Try Again")
    watch_installing(run, window, "Installing")
    run.page(window, "upload-complete")
    expect_complete_job(run, program)


def scenario_cause_port_not_permitted(run):
    """A port of another user and group, and an installer without root's
    power over files: page 9 names the port's group and the udev rule."""
    nobody, dialout = pwd.getpwnam("nobody"), grp.getgrnam("dialout")
    os.chown(PORT, nobody.pw_uid, dialout.gr_gid)
    os.chmod(PORT, 0o660)
    ordinary = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--"]
    program, window = run.start(FAST, wrapper=ordinary)
    to_installing_page(run, window)
    expect_cause(run, window,
                 f"You may not open {PORT}: it belongs to the group dialout, which you are not in. The installer's "
                 "package has a udev rule that gives the person at the seat access to the board's port: install the "
                 "package, then unplug the board and plug it in again (or join dialout and log in again).")
    check(run.board_events() == [], f"the board saw {run.board_events()}")


def scenario_cause_noexec(run):
    """Every place the job may stage in forbids running programs."""
    places = os.path.join(run.home, "noexec")
    os.makedirs(places)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "noexec,nosuid,nodev,size=32m,mode=0700", "tmpfs", places],
                   check=True, timeout=WAIT)
    run.mounts.append(places)
    env = {}
    for variable, folder in (("TMPDIR", "tmp"), ("XDG_RUNTIME_DIR", "runtime"), ("XDG_CACHE_HOME", "cache")):
        os.makedirs(os.path.join(places, folder), mode=0o700)
        env[variable] = os.path.join(places, folder)
    program, window = run.start(FAST, env_extra=env)
    to_installing_page(run, window)
    expect_cause(run, window, causes(run)["no_staging_place"])
    check(run.board_events() == [], f"the board saw {run.board_events()}")
    # The runtime folder holds the session's own sockets besides.
    for folder, _, names in os.walk(places):
        staged = [name for name in names if name.startswith("tolvane-installer")]
        check(not staged, f"left in {folder}: {staged}")


def scenario_cause_light_test(run):
    """The light test fails because the board is unplugged, then because
    another program holds its port: each time the reboot page says why and
    stays; once the board is back and the program lets go, Enter works."""
    program, window = run.start(WATCHED)
    to_installing_page(run, window)
    watch_installing(run, window, "Driver Installed")
    view = run.page(window, "upload-complete")
    window.press(view, "Continue")
    view = run.page(window, "rebooted")

    subprocess.run([os.environ["FAKE_BOARD_SCRIPT"], "unplug"], check=True, timeout=WAIT)
    window.press(view, "Enter")
    gone = causes(run)["no_board"]
    if os.path.isdir("/sys/bus/usb/devices"):
        gone = ("No CP210x (USB 10c4:ea60) is on the USB bus. Check the cable and the socket: a charge-only cable, "
                "which many are, shows nothing; use one that carries data.")
    window.wait_for(lambda v: v.shows(gone), f"the reboot page saying {gone!r}")
    view = run.page(window, "rebooted")
    check(announced(view, gone), f"the cause is not in an alert or live region: {view.describe()}")
    log(f"the reboot page says why: {gone!r}")
    run.shots.take(window, "reboot-cause-unplugged")
    subprocess.run([os.environ["FAKE_BOARD_SCRIPT"], "plug"], check=True, timeout=WAIT)

    holder = PortHolder("minicom")
    run.helpers.append(holder.process)
    window.press(view, "Enter")
    cause = diagnosis_busy(holder)
    window.wait_for(lambda v: v.shows(cause) and not v.shows(gone), f"the reboot page saying {cause!r}")
    view = run.page(window, "rebooted")
    check(announced(view, cause), f"the cause is not in an alert or live region: {view.describe()}")
    log(f"the reboot page says why: {cause!r}")
    run.shots.take(window, "reboot-cause")
    check(TEST_BYTES not in run.board_events(), "the board got TEST although its port was held")

    holder.stop()
    window.press(view, "Enter")
    run.page(window, "complete")
    check(TEST_BYTES in run.board_events(), f"the board never got TEST: {run.board_events()}")


SCENARIOS = {
    "cause_no_board": scenario_cause_no_board,
    "cause_port_held": scenario_cause_port_held,
    "cause_port_not_permitted": scenario_cause_port_not_permitted,
    # The board's side as CTest sets it up: no answer to SYNC, booting its
    # application, unplugged in the middle of firmware.bin, secure boot on.
    "cause_no_answer": lambda run: scenario_cause_on_board(run, "loader_no_answer"),
    "cause_boots_application": lambda run: scenario_cause_on_board(run, "boots_application"),
    "cause_board_lost": lambda run: scenario_cause_on_board(run, "board_lost"),
    "cause_security_fuses": lambda run: scenario_cause_on_board(run, "security_fuses"),
    "cause_noexec": scenario_cause_noexec,
    "cause_light_test": scenario_cause_light_test,
    "happy_path": scenario_happy_path,
    # The same on a board that behaves like real silicon in every way the
    # flasher must survive (CTest sets the board up).
    # Its bar is watched at the pace the other watched scenarios use; the
    # shipped pace is happy_path's to prove.
    "happy_path_real_board": lambda run: scenario_happy_path(run, WATCHED),
    "no_board": scenario_no_board,
    # Faults on the board's side: CTest starts it with --fault error:FLASH_DEFL_DATA:4-6
    # and --fault silent-after:FLASH_DEFL_DATA:3, firmware.bin's block.
    "flash_error_mid_write": lambda run: scenario_board_fault_mid_write(
        run, "stub FLASH_DEFL_DATA: fault, answering error 0x6",
        r"Error: writing firmware\.bin at 0x[0-9a-f]{8}: FLASH_DEFL_DATA failed: .*", 1),
    # The flasher waits 2 s for each of the block's three answers, not the
    # real limit (TOLVANE_FLASHER_TEST_BLOCK_LIMIT_MS; flasher.TimeLimits
    # holds the real one): its line shows the setting reached it through the
    # installer.
    "board_silent_mid_write": lambda run: scenario_board_fault_mid_write(
        run, "stub FLASH_DEFL_DATA: fault, the chip goes silent until it is reset",
        r"Error: writing firmware\.bin at 0x[0-9a-f]{8}: no reply to FLASH_DEFL_DATA within 2\.0 s .*", 9,
        {"TOLVANE_FLASHER_TEST_BLOCK_LIMIT_MS": "2000"}),
    "esptool_fails": scenario_esptool_fails,
    "stand_ins_refused": scenario_stand_ins_refused,
    "close_mid_job": scenario_close_mid_job,
    "signal_mid_job": scenario_signal_mid_job,
}

