#pragma once

#include <functional>

// Queues `task` to run on the GTK main loop after everything queued before
// it, from any thread, also from the main thread itself: answers and events
// keep one order however they were produced.
void post_to_main_loop(std::function<void()> task);
