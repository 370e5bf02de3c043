"""A program under test, started in a session of its own, with its output
lines kept as they come, each with the time it arrived.

    program = Program([app, "idle"], env)
    program.wait_line(lambda l: l.startswith("ready "), "'ready WxH'")
    program.arrival("Using COM port: /dev/ttyUSB0")

The lines are read two ways: in order, each once (`wait_line`, `unread`,
`rest_of_output`), as a case that follows a conversation reads them; or all
of them at any time (`lines`, `arrival`), as a scenario that checks what was
printed reads them. Every wait is bounded, and the program is killed with
its process group by `stop`, or when the test's own process ends.
"""

import ctypes
import os
import signal
import subprocess
import threading
import time

from checks import WAIT, Failed, check

_prctl = ctypes.CDLL(None, use_errno=True).prctl
_PR_SET_PDEATHSIG = 1


def die_with_parent(signal_number=signal.SIGKILL):
    """Popen(preexec_fn=...): the child gets `signal_number` when the runner
    ends, even when it ends without cleaning up (killed, or aborted inside a
    library)."""
    _prctl(_PR_SET_PDEATHSIG, signal_number)


class Program:
    def __init__(self, command, env, cwd=None, stdin=None):
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True,
                                        preexec_fn=die_with_parent)
        self.pid = self.process.pid
        self.stderr = []  # its standard error, line by line
        self.seen = []    # the lines read in order so far
        self._timed = []  # every line, with the time.monotonic() it arrived at
        self._next = 0    # the first line not read in order yet
        self._ended = False
        self._changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._drain_stderr, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self._timed.append((time.monotonic(), line.rstrip("\n")))
                self._changed.notify_all()
        with self._changed:
            self._ended = True  # every writer has let go of the output
            self._changed.notify_all()

    def _drain_stderr(self):
        for line in self.process.stderr:
            self.stderr.append(line)

    # --- in order, each line once ---

    def wait_line(self, accept, what, timeout=WAIT):
        """The next line that `accept`s, reading every line before it."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                while self._next < len(self._timed):
                    line = self._timed[self._next][1]
                    self._next += 1
                    self.seen.append(line)
                    if accept(line):
                        return line
                if self._ended:
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failed(f"no line {what} within {timeout} s; the program printed {self.seen}")
                self._changed.wait(left)
        raise Failed(f"the program ended ({self.process.wait()}) before printing {what}; it printed {self.seen}")

    def unread(self):
        """The lines that arrived since the last read, now read; no wait."""
        with self._changed:
            fresh = [line for _, line in self._timed[self._next:]]
            self._next = len(self._timed)
            self.seen.extend(fresh)
            return fresh

    def rest_of_output(self):
        """The lines not read yet, up to the end of the output."""
        with self._changed:
            check(self._changed.wait_for(lambda: self._ended, WAIT), "the program's output did not end")
            rest = [line for _, line in self._timed[self._next:]]
            self._next = len(self._timed)
            return rest

    # --- every line, at any time ---

    def lines(self):
        with self._changed:
            return [line for _, line in self._timed]

    def timed_lines(self):
        """Every line so far with the time.monotonic() it arrived at."""
        with self._changed:
            return list(self._timed)

    def arrival(self, text, timeout=WAIT):
        """When the line `text` arrived, waiting for it if need be."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for at, line in self._timed:
                    if line == text:
                        return at
                left = deadline - time.monotonic()
                if left <= 0 or (self._ended and self.process.poll() is not None):
                    break
                # The program's end is not signalled here: look again soon.
                self._changed.wait(min(left, 0.05))
        raise Failed(f"no console line {text!r} within {timeout} s; the program printed {self.lines()}")

    def output_until_end(self):
        """Every line, once the output has ended (every writer has let go of it)."""
        with self._changed:
            check(self._changed.wait_for(lambda: self._ended, WAIT),
                  f"the program's output did not end; so far {self.lines()}")
        return self.lines()

    # --- its end ---

    def wait_exit(self, timeout=WAIT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"the program did not end within {timeout} s")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.pid, signal.SIGKILL)
            self.process.wait()

    def stderr_tail(self, lines=30):
        return "".join(self.stderr[-lines:])

    def stderr_lines(self):
        return [line.rstrip("\n") for line in self.stderr]
