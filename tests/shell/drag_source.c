/* A window to drag files from, as a file manager would: dragging from
 * anywhere in it offers the paths given on the command line as a URI list.
 * usage: drag_source X Y PATH...   (window placed at X, Y, 200 x 200) */
#include <gtk/gtk.h>
#include <stdlib.h>

static char** uris;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                             guint time, gpointer user) {
    (void)widget, (void)context, (void)info, (void)time, (void)user;
    gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        g_printerr("usage: drag_source X Y PATH...\n");
        return 2;
    }
    uris = g_new0(char*, argc - 2);
    for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target = {"text/uri-list", 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
