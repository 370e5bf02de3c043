#pragma once

#include "command_bridge.hpp"
#include "host_services.hpp"

// The host's command handler: answers the two driver questions, whether
// the build carries stand-in images, the pages' pace and the cause of the
// last failure, at once; runs the installation job and the light test as detached tasks on
// worker threads (answering the page when they end); shows the run log's
// folder; rejects every other name.
CommandHandler make_command_dispatcher(HostServices services);
