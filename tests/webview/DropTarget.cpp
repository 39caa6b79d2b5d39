// A GTK window that accepts text/uri-list drops, for the drag test. It prints "ready <x> <y> <width>
// <height>" once mapped, "motion" when a drag first reaches it and "drop <uri>" for a drop, then exits.

#include <gtk/gtk.h>

#include <cstdio>

namespace
{

// GTK repeats the motion signal as the pointer moves, so this flag limits the report to one line.
bool reportedMotion = false;

gboolean onMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer)
{
    if (!reportedMotion)
    {
        reportedMotion = true;
        std::printf("motion\n");
        std::fflush(stdout);
    }
    return FALSE;
}

void onReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                gpointer)
{
    // The result is null when the data holds no URIs; the line then has nothing after "drop", and
    // g_strfreev accepts null. Only the first URI of a longer list is printed.
    gchar** uris = gtk_selection_data_get_uris(data);
    std::printf("drop %s\n", uris != nullptr && uris[0] != nullptr ? uris[0] : "");
    std::fflush(stdout);
    g_strfreev(uris);
    gtk_drag_finish(context, TRUE, FALSE, time);
    gtk_main_quit();
}

gboolean onMapped(GtkWidget* window, GdkEvent*, gpointer)
{
    gint x = 0, y = 0;
    // The origin is in root window coordinates, so the reader can aim a pointer at the window
    // wherever the window manager put it.
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    std::printf("ready %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(window),
                gtk_widget_get_allocated_height(window));
    // Output to a pipe is block-buffered, and the main loop keeps running, so without the flush
    // the reader would wait for this line.
    std::fflush(stdout);
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 900, 100);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    // The widget must already be a drag destination here. It keeps its own reference to the list,
    // so ours can be released.
    gtk_drag_dest_set_target_list(window, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(window, "drag-motion", G_CALLBACK(onMotion), nullptr);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(onReceived), nullptr);
    // Connected before the window is shown, or the map event could pass unreported.
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
