#pragma once

#include "outcome.hpp"
#include "platform/unix/owned_fd.hpp"

struct PipeEnds {
    OwnedFd read;
    OwnedFd write;
};

// A pipe whose ends are close-on-exec from the start: a tool another thread
// starts meanwhile must not inherit them, or the pipe would not end when we
// close ours. Fails with the system's description.
Outcome<PipeEnds> make_pipe();
