#pragma once

// Ends the process at once with `code`, without waiting for running tasks:
// flushes standard output and removes the staging directory of a job that is
// still running (after the file it may be writing), so nothing is left
// behind. A flashing tool that is running is left to finish on its own.
// Static destructors do not run, since worker threads may still be using
// what they would destroy. Once the process is ending on a signal, this
// waits for that to finish instead.
[[noreturn]] void end_process(int code);

// From now on SIGTERM, SIGINT and SIGHUP end the process as a closed window
// does, and also end a flashing tool that is running, with whatever it
// started: after a signal nobody is left to see the tool finish, and an
// orphan would keep the serial port. The process then ends by that signal.
// The run log's "ended by" line is its last: nothing is printed or logged
// after it. A signal ignored when the program started stays ignored.
void end_process_on_termination_signals();
