#pragma once

// Ends the process at once with `code`, without waiting for running tasks:
// flushes standard output and removes the staging directory of a job that is
// still running (after the file it may be writing), so nothing is left
// behind. A flashing tool that is running is left to finish on its own.
// Static destructors do not run, since worker threads may still be using
// what they would destroy.
[[noreturn]] void end_process(int code);
