#pragma once

#include "command_bridge.hpp"

// The installer's benchmark build only: answers the first-paint report the
// pages' watching script sends through the page bridge, and hands every
// other command to `next`.
CommandHandler report_first_paint(CommandHandler next);
