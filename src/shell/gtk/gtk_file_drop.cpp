#include "shell/gtk/gtk_file_drop.hpp"

#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/window_events.hpp"

namespace {

// One drag at a time crosses a widget. GTK sends "drag-leave" right before
// "drag-drop" as well, so a leave is only reported if no drop follows it in
// the same turn of the main loop.
struct FileDrop {
    std::function<void(std::string_view, std::string)> report;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool awaiting_data = false;
    bool entered = false;
    bool dropping = false;
    guint pending_leave = 0;
    double x = 0;
    double y = 0;
};

bool carries_uri_list(FileDrop* drop, GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == drop->uri_list) return true;
    return false;
}

// Motion or a drop after a leave means the drag came back: the leave is void.
void cancel_pending_leave(FileDrop* drop) {
    if (drop->pending_leave) g_source_remove(drop->pending_leave);
    drop->pending_leave = 0;
}

void reset(FileDrop* drop) {
    drop->awaiting_data = drop->entered = drop->dropping = false;
    cancel_pending_leave(drop);
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    char** uris = gtk_selection_data_get_uris(data);
    for (char** uri = uris; uri && *uri; ++uri) {
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        paths.emplace_back(path ? path.get() : *uri);
    }
    g_strfreev(uris);
    return paths;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* drop = static_cast<FileDrop*>(data);
    if (!carries_uri_list(drop, context)) return FALSE;
    cancel_pending_leave(drop);
    drop->x = x;
    drop->y = y;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    if (!drop->entered && !drop->awaiting_data) {
        drop->awaiting_data = true;
        gtk_drag_get_data(widget, context, drop->uri_list, time);
    }
    return TRUE;
}

gboolean report_leave(gpointer data) {
    auto* drop = static_cast<FileDrop*>(data);
    drop->pending_leave = 0;
    bool was_entered = drop->entered;
    reset(drop);
    if (was_entered) drop->report(window_event::drag_leave, "null");
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* drop = static_cast<FileDrop*>(data);
    if (!carries_uri_list(drop, context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (!drop->dropping && !drop->pending_leave) drop->pending_leave = g_idle_add(report_leave, drop);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* drop = static_cast<FileDrop*>(data);
    if (!carries_uri_list(drop, context)) return FALSE;
    cancel_pending_leave(drop);
    drop->dropping = true;
    drop->x = x;
    drop->y = y;
    drop->awaiting_data = true;
    gtk_drag_get_data(widget, context, drop->uri_list, time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto* drop = static_cast<FileDrop*>(data);
    if (!drop->awaiting_data) return;  // the web view's own request
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    drop->awaiting_data = false;
    std::vector<std::string> paths = local_paths(selection);
    if (drop->dropping) {
        gtk_drag_finish(context, TRUE, FALSE, time);
        double x = drop->x, y = drop->y;
        reset(drop);
        drop->report(window_event::drag_drop, drag_event_payload(paths, x, y));
    } else if (!drop->entered) {
        drop->entered = true;
        drop->report(window_event::drag_enter, drag_event_payload(paths, drop->x, drop->y));
    }
}

}  // namespace

void intercept_file_drops(GtkWidget* widget,
                          std::function<void(std::string_view event, std::string payload)> report) {
    auto* drop = new FileDrop{};
    drop->report = std::move(report);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), drop);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), drop);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), drop);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), drop);
    g_object_set_data_full(G_OBJECT(widget), "tolvane-file-drop", drop, [](gpointer d) {
        auto* drop = static_cast<FileDrop*>(d);
        reset(drop);
        delete drop;
    });
}
