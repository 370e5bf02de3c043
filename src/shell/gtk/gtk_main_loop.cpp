#include "shell/gtk/gtk_main_loop.hpp"

#include <glib.h>

namespace {

gboolean run_task(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        // Nothing may unwind into GLib's C frames.
    }
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_loop(std::function<void()> task) {
    // Idle sources of one priority are dispatched in the order they were
    // added, which is what keeps events in order.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}
