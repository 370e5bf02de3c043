"""The wizard scenarios, used the way a person uses the wizard: each a
function of the scenario's world (harness.Run), named as the body of its
entry in the table scenarios.json. The table also gives each scenario its
board's side, which CTest sets up (tests/e2e/CMakeLists.txt reads it): its
faults, its pace, whether it is plugged in; and its program.

Most scenarios run the shipped installer, whose own flasher writes the
simulated ESP32 on the board's side (fake_rom_loader), and check the
board's flash against the images that installer carries. esptool_fails
runs the test build that carries the recording stand-in esptool instead,
on the recording board. The cause_* scenarios check error page 9 against
the installer's own table of failure causes.
"""

import grp
import hashlib
import json
import os
import pwd
import re
import signal
import subprocess
import time

import page_texts
from harness import (ERROR_REASON, FAILURE_DELAY_S, FLASH_LAYOUT, PAGES, PORT, REBOOT_WAIT_S, SECOND_PORT, STEP_S,
                     TITLE, WAIT, Failed, PortHolder, causes, changed_pixels, check, diagnosis_busy, log, run_log,
                     run_log_file, start_file_manager, x)

# What the scenarios press and read, from the table of the wizard's texts.
HEADERS = page_texts.HEADERS
INSTALL, NEXT, CONTINUE = page_texts.button("welcome"), page_texts.button("agreement"), page_texts.button("driver-success")
ENTER, FINISH = page_texts.button("reboot-ready"), page_texts.button("complete")
TRY_AGAIN, SHOW_LOG_FOLDER = page_texts.button("error-firmware"), page_texts.button("error-firmware", 1)
ACCEPT, DECLINE = page_texts.text("agreement", "accept"), page_texts.text("agreement", "decline")
REBOOTED = page_texts.text("reboot-ready", "rebooted")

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
    window.press(view, INSTALL)

    view = run.page(window, "agreement")
    accept, decline = ACCEPT, DECLINE
    check(view.chosen(decline) and not view.chosen(accept),
          f"on entry the agreement page should have {decline!r} chosen; it shows {view.describe()}")
    window.press(view, NEXT)
    time.sleep(1.5)  # time enough for the host's answer and a page change
    view = window.wait_page("agreement", timeout=5)
    window.click(view, "radio button", accept)
    view = window.wait_for(lambda v: v.chosen(accept) and not v.chosen(decline), f"{accept!r} chosen after clicking it")
    run.shots.take(window, "agreement-accepted")
    window.press(view, NEXT)

    view = run.page(window, "driver-success")
    window.press(view, CONTINUE)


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
    messages = watch_installing(run, window, HEADERS["driver"])
    missing = [m for m in PROGRESS_MESSAGES[3:6] if m not in messages]
    check(not missing, f"these progress messages never showed: {missing} (seen {messages})")

    view = run.page(window, "upload-complete")
    staging = staging_directory_of(program, run)
    window.press(view, CONTINUE)

    view = window.wait_page("reboot")
    shown_at = time.monotonic()
    # Screen readers hear the page changes: the header, and the reboot's end.
    check(view.header_live == "polite", f"the header is no polite live region: live={view.header_live!r}")
    status = PAGES["reboot"][1][0]
    check(view.live(status) == "polite", f"{status!r} is no polite live region: live={view.live(status)!r}")
    check(view.control("push button", ENTER) is None, "the reboot page shows Enter at once")
    run.shots.take(window, "reboot")
    view = window.wait_for(lambda v: v.control("push button", ENTER) is not None, "Enter button", timeout=10)
    waited = time.monotonic() - shown_at
    log(f"Enter appeared {waited:.2f} s after the reboot page")
    wait = program.paced(REBOOT_WAIT_S)
    check(wait - 0.5 <= waited <= wait + 3.0,
          f"Enter appeared {waited:.1f} s after the reboot page, not after about {wait:g} s")
    view = run.page(window, "rebooted")
    check(view.live(REBOOTED) == "polite",
          f"{REBOOTED!r} is no polite live region: live={view.live(REBOOTED)!r}")
    window.press(view, ENTER)

    view = run.page(window, "complete")
    window.press(view, FINISH)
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
    failed_at = program.arrival(failure_line)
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
    run.page(window, "installing", HEADERS["driver"])
    expect_error_page_after_delay(run, program, window, f"Error getting the available com ports: {NO_PORT}")
    check(FLASHER_FIRST_LINE not in program.lines(), "the flasher ran without a board")
    check(run.board_events() == [], f"the board saw {run.board_events()} while unplugged")
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")

    subprocess.run([os.environ["FAKE_BOARD_SCRIPT"], "plug"], check=True, timeout=WAIT)
    view = window.wait_page("error")
    window.press(view, TRY_AGAIN)
    watch_installing(run, window, HEADERS["installing"])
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
    run.page(window, "installing", HEADERS["driver"])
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
    run.page(window, "installing", HEADERS["driver"])
    failed = "Error flashing the firmware to the board: Flashing proccess didn't exit successfully"
    program.arrival(failed, timeout=60)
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
    window.press(view, TRY_AGAIN)
    watch_installing(run, window, HEADERS["installing"])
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
    run.page(window, "installing", HEADERS["driver"])
    program.arrival("Got status code from flashing process but it wasn't 0: 2")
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
    watch_installing(run, window, HEADERS["driver"])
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
    button = view.control("push button", SHOW_LOG_FOLDER)
    try_again = view.control("push button", TRY_AGAIN)
    check(button is not None and try_again is not None, f"page 9 lacks its buttons: {view.describe()}")
    check(button.box[1] >= try_again.box[1] + try_again.box[3],
          f"the log's button {button.box} is not below Try Again {try_again.box}")
    check(view.focused() is not None and view.focused().name.strip() == TRY_AGAIN,
          f"page 9 appeared with the focus on {view.focused() and view.focused().name!r}, not on Try Again")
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

    window.press_by_keyboard(SHOW_LOG_FOLDER)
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
    window.press(view, TRY_AGAIN)
    watch_installing(run, window, HEADERS["installing"])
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
    watch_installing(run, window, HEADERS["driver"])
    view = run.page(window, "upload-complete")
    window.press(view, CONTINUE)
    view = run.page(window, "rebooted")

    subprocess.run([os.environ["FAKE_BOARD_SCRIPT"], "unplug"], check=True, timeout=WAIT)
    window.press(view, ENTER)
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
    window.press(view, ENTER)
    cause = diagnosis_busy(holder)
    window.wait_for(lambda v: v.shows(cause) and not v.shows(gone), f"the reboot page saying {cause!r}")
    view = run.page(window, "rebooted")
    check(announced(view, cause), f"the cause is not in an alert or live region: {view.describe()}")
    log(f"the reboot page says why: {cause!r}")
    run.shots.take(window, "reboot-cause")
    check(TEST_BYTES not in run.board_events(), "the board got TEST although its port was held")

    holder.stop()
    window.press(view, ENTER)
    run.page(window, "complete")
    check(TEST_BYTES in run.board_events(), f"the board never got TEST: {run.board_events()}")


# --- several USB serial devices that could be the board ----------------------

BOARD = f"CP2102 USB to UART Bridge Controller by Silicon Labs, serial 0001, at {PORT}"
# The second board of two_boards, and the adapter of dead_adapter that never
# answers: what CTest gives them (tests/e2e/CMakeLists.txt).
SECOND_BOARD = f"CP2102 USB to UART Bridge Controller by Silicon Labs, serial 0002, at {SECOND_PORT}"
DEAD_ADAPTER = f"CP2102N USB to UART Bridge Controller by Silicon Labs, serial 4c2a91f0, at {SECOND_PORT}"


def board_script(*words):
    """The launcher's plug or unplug, as a person plugs a device: synchronous."""
    subprocess.run([os.environ["FAKE_BOARD_SCRIPT"], *words], check=True, timeout=WAIT)


def replug(name):
    board_script("unplug", name)
    board_script("plug", name)


def several_texts(run, devices):
    """The several-candidates cause as the page may show it: the devices in
    either listing order, which is the system's."""
    template = causes(run)["several_candidates"]
    return [template.replace("{}", "; ".join(order)) for order in (devices, devices[::-1])]


def expect_several(run, window, devices, shot):
    """Error page 9 naming every device that could be the board."""
    texts = several_texts(run, devices)
    view = window.wait_for(lambda v: any(v.shows(t) for t in texts), f"error page 9 naming {devices}", timeout=90)
    return expect_cause(run, window, next(t for t in texts if view.shows(t)), shot)


def expect_untouched(run, board_dir, which):
    """No line of the board moved, no byte reached it, its flash is the old
    firmware (which has no erased byte)."""
    check(run.board_events(board_dir) == [], f"{which} saw {run.board_events(board_dir)}")
    check(b"\xff" not in run.flash(board_dir), f"{which}'s flash was erased")
    log(f"{which} untouched: no line moved, no byte received, its flash the old firmware "
        f"(sha256 {hashlib.sha256(run.flash(board_dir)).hexdigest()[:16]})")


def scenario_two_boards(run):
    """Two ESP32 boards: page 9 names both and neither is touched; the one
    unplugged and plugged in again is installed byte for byte and gets the
    one TEST, the other stays as it was."""
    program, window = run.start(FAST)
    to_installing_page(run, window)
    expect_several(run, window, [BOARD, SECOND_BOARD], "error-two-boards")
    check(FLASHER_FIRST_LINE not in program.lines(), "the flasher ran with two boards plugged in")
    expect_untouched(run, run.board_dir, "the first board")
    expect_untouched(run, run.second_dir, "the second board")
    check(run.staging_left() == [], f"left in TMPDIR: {run.staging_left()}")

    replug("ttyUSB0")
    view = window.wait_page("error")
    window.press(view, TRY_AGAIN)
    view = run.page(window, "upload-complete", timeout=BAR_WAIT)
    expect_complete_job(run, program)
    log(f"the first board, plugged in again, holds exactly the carried images "
        f"(flash sha256 {hashlib.sha256(run.flash()).hexdigest()[:16]})")
    window.press(view, CONTINUE)
    view = run.page(window, "rebooted")
    window.press(view, ENTER)
    run.page(window, "complete")
    expect_test_after_hard_reset(run)
    log(f"the first board's last events: {run.board_events()[-7:]}")
    expect_untouched(run, run.second_dir, "the second board")
    notes = [text for source, text in run_log(run) if source == "note"]
    first = next((n for n in notes if n.startswith("board candidates: ")), "")
    check(f"{PORT} (USB bus 1 address 3" in first and f"{SECOND_PORT} (USB bus 1 address 4" in first,
          f"the run log's first candidates are {first!r}")
    for note in (f"board choice: {PORT} (USB bus 1 address 5), the one candidate plugged in since the last search",
                 f"board choice: {PORT}, recognised earlier when it was plugged in again"):
        check(note in notes, f"the run log lacks {note!r}: {notes}")


def scenario_dead_adapter(run):
    """The board and an adapter that never answers. Page 9 names both; the
    adapter plugged in again (the wrong one) is tried and named as not
    answering, the board untouched; unplugged, the board installs. Plugged in
    again after that, the light test touches neither until it goes."""
    program, window = run.start(FAST)
    to_installing_page(run, window)
    expect_several(run, window, [BOARD, DEAD_ADAPTER], "error-board-and-adapter")
    expect_untouched(run, run.board_dir, "the board")

    replug("ttyUSB1")
    view = window.wait_page("error")
    window.press(view, TRY_AGAIN)
    program.arrival(f"Using COM port: {SECOND_PORT}", timeout=WAIT)
    expect_cause(run, window, causes(run)["chosen_no_answer"].replace("{}", DEAD_ADAPTER), "error-adapter-silent")
    expect_untouched(run, run.board_dir, "the board")
    check(run.board_events(run.second_dir), "the adapter the person plugged in again was never tried")

    board_script("unplug", "ttyUSB1")
    view = window.wait_page("error")
    window.press(view, TRY_AGAIN)
    view = run.page(window, "upload-complete", timeout=BAR_WAIT)
    expect_complete_job(run, program)

    window.press(view, CONTINUE)
    view = run.page(window, "rebooted")
    board_script("plug", "ttyUSB1")
    tried = run.board_events(run.second_dir)
    window.press(view, ENTER)
    texts = several_texts(run, [BOARD, DEAD_ADAPTER])
    view = window.wait_for(lambda v: any(v.shows(t) for t in texts), "the reboot page naming both")
    view = run.page(window, "rebooted")
    shown = next(t for t in texts if view.shows(t))
    check(announced(view, shown), f"the cause is not in an alert or live region: {view.describe()}")
    run.shots.take(window, "reboot-board-and-adapter")
    check(TEST_BYTES not in run.board_events(), "the board got TEST with another adapter beside it")
    check(run.board_events(run.second_dir) == tried, "the light test touched the adapter")

    board_script("unplug", "ttyUSB1")
    window.press(view, ENTER)
    run.page(window, "complete")
    expect_test_after_hard_reset(run)
    check(run.board_events(run.second_dir) == tried, "the light test touched the adapter")


# --- the keyboard and a screen reader ----------------------------------------

# A focus indicator is a line at least 2 px wide around its control: on the
# smallest control, a radio button, that is well over this many pixels.
INDICATOR_PIXELS = 150


def expect_indicator(run, without, with_, box, control):
    """The control in `box` looks different with the focus indicator (WITH_)
    than without it (WITHOUT): the pixels change where it is drawn. Each is
    a picture as Screenshots keeps it, with the path it was written to."""
    changed = changed_pixels(without[:3], with_[:3], box)
    log(f"focus on {control}: {changed} pixels changed around it, {os.path.basename(with_[3])} "
        f"against {os.path.basename(without[3])}")
    check(changed >= INDICATOR_PIXELS,
          f"the focus on {control} changed only {changed} pixels around {box}; a 2 px line around it changes more")


def shot(run):
    """The picture taken last, with its path."""
    return (*run.shots.last, run.shots.last_path)


def keyed_page(run, window, page, control_role, control, header=None):
    """Waits for `page`, whose main control must have the focus as it appears."""
    view = run.page(window, page, header)
    view = window.wait_focus(control_role, control)
    log(f"{page} page: the focus is on the {control_role} {control!r}")
    return view


def expect_focus_shows(run, window, page, role, name=None):
    """The control that has the focus shows it: Tab takes the focus away and
    the pixels around the control change; Shift+Tab brings it back."""
    view = window.wait_focus(role, name)
    box = view.focused().box
    what = f"{role} {name!r}" if name else f"the {role} that had it"
    label = (name or role).split()[0].lower()
    run.shots.take(window, f"{page}-{label}-focus")
    focused = shot(run)
    window.key("Tab")
    window.wait_for(lambda v: not (v.focused() and v.focused().role == role and
                                   (name is None or v.focused().name.strip() == name)),
                    f"Tab taking the focus off the {what}", timeout=5)
    run.shots.take(window, f"{page}-{label}-focus-gone")
    expect_indicator(run, shot(run), focused, box, what)
    window.key("shift+Tab")
    return window.wait_focus(role, name)


def expect_screen_reader_tree(view, title):
    """What a screen reader finds on a page: its title as a heading, said by
    a polite live region when the page appears."""
    check(any(n.role == "heading" and title in n.words() for n in view.nodes),
          f"the title {title!r} is no heading: {view.describe()}")
    check(any(n.live == "polite" and title in n.words() and n.role != "heading" for n in view.nodes),
          f"no polite live region says the title {title!r}")


def expect_installing_tree(window, view):
    """The installing page as a screen reader finds it: the message a polite
    live region, the bar a progress bar with its value and range."""
    message = next((t for t in ["Starting..."] + PROGRESS_MESSAGES if view.shows(t)), None)
    check(message is not None and view.live(message) == "polite",
          f"the installing page's message is no polite live region: {message!r}, live={view.live(message)!r}")
    bar = window.find("progress bar")
    check(bar is not None, f"no progress bar on the installing page: {view.describe()}")
    value = bar.queryValue()
    check((value.minimumValue, value.maximumValue) == (0, 100) and 0 <= value.currentValue <= 100,
          f"the progress bar's value is {value.currentValue} in {value.minimumValue}..{value.maximumValue}")
    check(bar.name == page_texts.text("installing", "wait"), f"the progress bar is named {bar.name!r}")
    log(f"installing page: message {message!r} live polite, progress bar at {value.currentValue:g} "
        f"of {value.minimumValue:g}..{value.maximumValue:g}")


def scenario_keyboard_only(run):
    """The whole wizard with the keyboard alone, from welcome to Finish: every
    page gives its main control the focus, every control shows the focus
    when the keyboard reaches it, the agreement scrolls from the keyboard,
    Space chooses a radio button, no key acts on the installing page, Enter
    anywhere on the rebooted page tests the light; the board ends byte for
    byte as after a run with the pointer."""
    program, window = run.start(FAST)
    window.take_keyboard()

    view = keyed_page(run, window, "welcome", "push button", INSTALL)
    expect_screen_reader_tree(view, page_texts.text("welcome", "title"))
    # Until a key is used the focus given to Install does not show, so the
    # page looks as it does to a person with a pointer. A key that moves
    # nothing shows it.
    pointer_look = shot(run)
    window.key("Down")
    window.wait_focus("push button", INSTALL)
    run.shots.take(window, "welcome-install-keyboard")
    expect_indicator(run, pointer_look, shot(run), view.control("push button", INSTALL).box, INSTALL)
    expect_focus_shows(run, window, "welcome", "push button", INSTALL)
    window.key("Return")

    view = keyed_page(run, window, "agreement", "radio button", ACCEPT)
    check(view.chosen(DECLINE), f"{DECLINE!r} should be chosen on entry: {view.describe()}")
    window.key("space")
    window.wait_for(lambda v: v.chosen(ACCEPT) and not v.chosen(DECLINE), f"Space choosing {ACCEPT!r}")
    expect_focus_shows(run, window, "agreement", "radio button", ACCEPT)
    window.key("shift+Tab")
    view = expect_focus_shows(run, window, "agreement", "section")
    box = view.focused().box
    run.shots.take(window, "agreement-text")
    before = run.shots.last
    window.key("Page_Down")
    window.key("Down")
    run.shots.take(window, "agreement-text-scrolled")
    inside = (box[0] + 10, box[1] + 10, box[2] - 20, box[3] - 20)
    scrolled = changed_pixels(before, run.shots.last, inside, margin=0)
    log(f"Page Down and Down in the agreement: {scrolled} pixels of its text changed")
    check(scrolled > 1000, f"Page Down did not scroll the agreement: {scrolled} pixels changed")
    window.key("Tab")  # back into the group, on the chosen radio button
    window.wait_focus("radio button", ACCEPT)
    window.key("Down")  # the arrows move the choice, as ever
    window.wait_for(lambda v: v.chosen(DECLINE), f"Down choosing {DECLINE!r}")
    window.key("Up")
    window.wait_for(lambda v: v.chosen(ACCEPT), f"Up choosing {ACCEPT!r}")
    window.key("Tab")
    expect_focus_shows(run, window, "agreement", "push button", NEXT)
    window.key("Return")

    view = keyed_page(run, window, "driver-success", "push button", CONTINUE)
    expect_screen_reader_tree(view, page_texts.text("driver-success", "title").strip())
    expect_focus_shows(run, window, "driver-success", "push button", CONTINUE)
    window.key("Return")

    view = run.page(window, "installing", HEADERS["driver"])
    expect_screen_reader_tree(view, page_texts.text("installing", "wait"))
    expect_installing_tree(window, view)
    # Keys do nothing here: nothing takes the focus, the page goes on by itself.
    window.key("Tab", "Return", "space", "Escape", "Page_Down")
    view = window.view()
    check(view.focused() is None, f"a key gave the installing page's {view.focused() and view.focused().role} the focus")

    view = keyed_page(run, window, "upload-complete", "push button", CONTINUE)
    expect_screen_reader_tree(view, page_texts.text("upload-complete", "done"))
    expect_focus_shows(run, window, "upload-complete", "push button", CONTINUE)
    window.key("Return")

    view = run.page(window, "reboot")
    view = keyed_page(run, window, "rebooted", "push button", ENTER)
    check(TEST_BYTES not in run.board_events(), "TEST reached the board before the page was ready")
    expect_focus_shows(run, window, "rebooted", "push button", ENTER)
    # "Press enter": the key tests the light wherever the focus is.
    window.key("Tab")
    window.wait_for(lambda v: v.focused() is None, "Tab taking the focus off Enter")
    window.key("Return")

    view = keyed_page(run, window, "complete", "push button", FINISH)
    expect_screen_reader_tree(view, page_texts.text("complete", "go").strip())
    expect_focus_shows(run, window, "complete", "push button", FINISH)
    window.key("shift+Tab")
    expect_focus_shows(run, window, "complete", "link", page_texts.text("complete", "signup"))
    window.key("Tab")
    window.wait_focus("push button", FINISH)
    window.key("Return")
    code = program.wait_exit()
    check(code == 0, f"Finish ended the program with {code}, not 0")
    expect_complete_job(run, program)
    expect_test_after_hard_reset(run)


# --- the bar follows the writing -------------------------------------------

APP_MESSAGE, FS_MESSAGE = PROGRESS_MESSAGES[4], PROGRESS_MESSAGES[5]


def sample_bar(window, until_text, every=0.25, timeout=BAR_WAIT):
    """Reads the installing page's bar and message every EVERY seconds until
    the page shows `until_text`: [(time.monotonic(), shown percentage,
    message)]. Each reading is a call or two; the page is walked again only
    when its objects are gone (the page changed)."""
    order = ["Starting..."] + PROGRESS_MESSAGES
    samples = []
    bar = message = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if bar is None:
            try:
                view = window.view()
                if view.shows(until_text):
                    return samples
                bar, message = window.find("progress bar"), window.find("paragraph", order)
            except Exception:  # the page changed under the walk
                bar = None
            if bar is None or message is None:
                bar = None
                time.sleep(0.05)
                continue
        try:
            value = bar.queryValue().currentValue
            text = message.queryText().getText(0, -1).strip()
            gone = bar.getState().contains(window.pyatspi.STATE_DEFUNCT)
        except Exception:  # gone with its page
            bar = None
            continue
        if gone or text not in order or value not in range(101):
            bar = None
            continue
        samples.append((time.monotonic(), int(value), text))
        time.sleep(every)
    raise Failed(f"the page did not show {until_text!r} within {timeout} s; the bar showed "
                 f"{sorted({v for _, v, _ in samples})}")


def per_second(samples):
    """The reading at or just before each whole second since the first."""
    start = samples[0][0]
    return [next(s for s in reversed(samples) if s[0] - start <= second + 1e-9)
            for second in range(int(samples[-1][0] - start) + 1)]


def longest_standstill(samples, message):
    """The longest time the bar showed one value while `message` stood: (seconds, value)."""
    longest, value_then, since = 0.0, None, None
    for (t0, v0, m0), (t1, v1, m1) in zip(samples, samples[1:]):
        if m0 != message or m1 != message:
            since = None
            continue
        if since is None or v0 != since[1]:
            since = (t0, v0)
        if v1 == v0 and t1 - since[0] > longest:
            longest, value_then = t1 - since[0], v0
    return longest, value_then


def longest_quiet(samples, message, lines):
    """The longest time the tool reported nothing new while `message` stood:
    between the message, the tool's "Writing at" lines and the next
    message."""
    times = [t for t, _, m in samples if m == message]
    later = [t for t, _, m in samples if t > times[-1]]
    stage = (times[0], later[0] if later else times[-1])
    reports = [at for at, line in lines if line.startswith("Writing at 0x") and stage[0] <= at <= stage[1]]
    moments = [stage[0], *reports, stage[1]]
    return max(b - a for a, b in zip(moments, moments[1:]))


def scenario_bar_follows_writing(run):
    """On a board that takes its time to write (CTest sets 8 us a byte), the
    bar follows the share of each writing run the flasher reports: past 58 %
    through the application images, past 87 % through the file system, one
    point per 200 ms at the most, never back, never 100 % before the job's
    last codes, and it stands only while the tool reports nothing new; then
    the wizard goes on as ever and the board holds the images byte for byte.
    Prints the bar as it was each second.

    The flasher goes through the ROM loader here: the stand-in images pack
    each writing run into one of the stub's 16 KiB blocks, which the stub
    answers before it writes, so on the stub path there is nothing to report
    while the flash is written. The ROM loader's 1 KiB blocks are each
    answered once written, so its reports follow the writing itself. A
    genuine application image compresses far less and spans many stub
    blocks, reported one by one as the wire carries them."""
    program, window = run.start(SHIPPED, env_extra={"TOLVANE_FLASHER_TEST_ROM_PATH": "1"})
    to_installing_page(run, window)
    run.page(window, "installing", HEADERS["driver"])
    samples = sample_bar(window, PAGES["upload-complete"][1][0])
    run.page(window, "upload-complete")
    start = samples[0][0]
    table = ["the bar, each second (s, shown %, message):"]
    table += [f"  {t - start:5.1f} s  {value:3d} %  {message}" for t, value, message in per_second(samples)]
    print("\n".join(table), flush=True)
    # Kept beside the screenshots, for whoever looks at the run afterwards.
    with open(os.path.join(run.args.screenshots, "bar-each-second.txt"), "w") as kept:
        kept.write("\n".join(table) + "\n")

    values = [v for _, v, _ in samples]
    check(values == sorted(values), f"the bar went back: {values}")
    under = {m: sorted({v for _, v, msg in samples if msg == m}) for m in (APP_MESSAGE, FS_MESSAGE)}
    check(under[APP_MESSAGE] and under[FS_MESSAGE],
          f"the bar was not read under both writing runs' messages: {sorted(set(values))}")
    # Code 4's own target is 58, code 5's 87: beyond them only the share moves the bar.
    past_58 = [v for v in under[APP_MESSAGE] if v > 58]
    check(len(past_58) >= 10,
          f"while the application images were written the bar showed {under[APP_MESSAGE]}, not past 58")
    check(under[FS_MESSAGE][-1] >= 93 and under[FS_MESSAGE][-1] < 100,
          f"while the file system was written the bar showed {under[FS_MESSAGE]}, not from 87 toward 99")
    lines = program.timed_lines()
    for message in (APP_MESSAGE, FS_MESSAGE):
        longest, value = longest_standstill(samples, message)
        quiet = longest_quiet(samples, message, lines)
        log(f"under {message!r} the bar stood still {longest:.1f} s at most (at {value} %); the tool reported "
            f"nothing new for {quiet:.1f} s at most")
        # The bar's next step comes 200 ms after a report, and a reading of
        # the window may lag a second or two behind on a busy machine.
        check(longest < quiet + 2.5, f"under {message!r} the bar stood at {value} % for {longest:.1f} s, "
              f"longer than the tool was quiet ({quiet:.1f} s)")
    steps = [(t1 - t0, v1 - v0) for (t0, v0, _), (t1, v1, _) in zip(samples, samples[1:]) if v1 > v0]
    check(all(points <= seconds / STEP_S + 2 for seconds, points in steps),
          f"the bar moved faster than a point per step: {steps}")

def installer_windows(run):
    """The installer windows on the display, as X lists them (shown or not),
    and the accessible applications that show one, by process id."""
    found = subprocess.run(["xdotool", "search", "--name", "^" + re.escape(TITLE) + "$"],
                           env={**os.environ, "DISPLAY": run.display}, capture_output=True, text=True, timeout=WAIT)
    desktop = run.pyatspi.Registry.getDesktop(0)
    showing = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and any(app.getChildAtIndex(j).name == TITLE for j in range(app.childCount)):
                showing.append(app.get_process_id())
        except Exception:  # an application that went away while we looked
            continue
    return found.stdout.split(), showing


def scenario_two_starts(run):
    """A second start while the installer runs, as a double click in the
    menu gives: it ends at once with 0, having said that the installer is
    open, and opened no window, wrote no log and touched no board; the first
    hears of it and brings its window to the front, and still installs
    everything."""
    program, window = run.start(WATCHED)
    run.page(window, "welcome")
    logs = sorted(os.listdir(os.path.join(run.home, "state", "tolvane-installer")))
    started_at = time.monotonic()
    second, _ = run.start(WATCHED, window=False)
    code = second.wait_exit(timeout=WAIT)
    took = time.monotonic() - started_at
    lines = second.output_until_end()
    log(f"the second start ended after {took:.2f} s with {code}, printing {lines}")
    check(code == 0, f"the second start ended with {code}, not 0")
    check(lines == ["Tolvane Installer is already open; its window was brought to the front"],
          f"the second start printed {lines}")
    program.arrival("Tolvane Installer was started again; its window is brought to the front")
    x_windows, showing = installer_windows(run)
    log(f"installer windows: X {x_windows}, accessible in processes {showing}")
    check(x_windows == [window.x_id], f"the X windows titled {TITLE!r} are {x_windows}, not {window.x_id} alone")
    check(showing == [program.pid], f"the applications showing an installer window are {showing}, not {program.pid}")
    after = sorted(os.listdir(os.path.join(run.home, "state", "tolvane-installer")))
    check(after == logs, f"the run logs were {logs} and are {after}: the second start wrote one")
    check(run.board_events() == [], f"the board saw {run.board_events()} before the first window's job")
    picture = run.shots.take(window, "welcome-after-second-start")
    with open(os.path.join(run.args.screenshots, "second-start.txt"), "w") as evidence:
        evidence.write(f"second start: exit status {code} after {took:.2f} s\n")
        evidence.write("".join(f"  printed: {line}\n" for line in lines))
        evidence.write(f"first start printed: {[l for l in program.lines() if 'started again' in l]}\n")
        evidence.write(f"X windows titled {TITLE!r}: {x_windows}\n")
        evidence.write(f"accessible applications showing one (pids): {showing}; the first is {program.pid}\n")
        evidence.write(f"the one window, photographed after the second start: {picture}\n")

    to_installing_page(run, window)
    watch_installing(run, window, HEADERS["driver"])
    run.page(window, "upload-complete")
    expect_complete_job(run, program)


# The scenarios whose body is another's with settings of its own.

def scenario_happy_path_real_board(run):
    """The happy path on a board that behaves like real silicon in every way
    the flasher must survive (the table sets the board up). Its bar is
    watched at the pace the other watched scenarios use; the shipped pace is
    happy_path's to prove."""
    scenario_happy_path(run, WATCHED)


def scenario_flash_error_mid_write(run):
    """The board answers an error to firmware.bin's block (the table starts
    it with --fault error:FLASH_DEFL_DATA:4-6)."""
    scenario_board_fault_mid_write(
        run, "stub FLASH_DEFL_DATA: fault, answering error 0x6",
        r"Error: writing firmware\.bin at 0x[0-9a-f]{8}: FLASH_DEFL_DATA failed: .*", 1)


def scenario_board_silent_mid_write(run):
    """The board falls silent at firmware.bin's block (--fault
    silent-after:FLASH_DEFL_DATA:3). The flasher waits 2 s for each of the
    block's three answers, not the real limit
    (TOLVANE_FLASHER_TEST_BLOCK_LIMIT_MS; flasher.TimeLimits holds the real
    one): its line shows the setting reached it through the installer."""
    scenario_board_fault_mid_write(
        run, "stub FLASH_DEFL_DATA: fault, the chip goes silent until it is reset",
        r"Error: writing firmware\.bin at 0x[0-9a-f]{8}: no reply to FLASH_DEFL_DATA within 2\.0 s .*", 9,
        {"TOLVANE_FLASHER_TEST_BLOCK_LIMIT_MS": "2000"})


# The table of scenarios, which CTest reads too (scenarios.json): each
# scenario's body by its name, with the arguments the table gives it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios.json")) as table_file:
    TABLE = json.load(table_file)


def _body(entry):
    body, arguments = globals()[entry["body"]], tuple(entry.get("arguments", ()))
    return lambda run: body(run, *arguments)


SCENARIOS = {entry["name"]: _body(entry) for entry in TABLE["scenarios"]}
