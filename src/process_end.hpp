#pragma once

// Ends the process at once with `code`, without waiting for running tasks:
// flushes standard output and removes the staging directory of a job that is
// still running, so nothing is left behind. Static destructors do not run,
// since worker threads may still be using what they would destroy.
[[noreturn]] void end_process(int code);
