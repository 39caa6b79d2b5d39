// A GTK window that drags files out, as a file manager does, for the drop tests. It offers text/uri-list with
// the URIs given on its command line, prints "ready <x> <y> <width> <height>" once mapped, "sent" when a
// target asked for the data and "end" when the drag ended, then exits.

#include <gtk/gtk.h>

#include <cstdio>

namespace
{
char** uris = nullptr;

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    gtk_selection_data_set_uris(data, uris);
    std::printf("sent\n");
    std::fflush(stdout);
}

void onEnd(GtkWidget*, GdkDragContext*, gpointer)
{
    std::printf("end\n");
    std::fflush(stdout);
    gtk_main_quit();
}

gboolean onMapped(GtkWidget* window, GdkEvent*, gpointer)
{
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    std::printf("ready %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(window),
                gtk_widget_get_allocated_height(window));
    std::fflush(stdout);
    return FALSE;
}
} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc < 2)
        return 2;
    uris = argv + 1; // null-terminated, as GTK wants
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), 900, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(box, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(onEnd), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
