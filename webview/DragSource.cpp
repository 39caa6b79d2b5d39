/*
 * Carries one file out of the page, from the held press to the drop. startDrag stores the request
 * and the URI in the view, begins a GTK drag on the plug widget and answers with dragStarted;
 * onDragDataGet hands the URI to the receiver, and onDragEnd reports the end and resets the view.
 * A nonzero dragRequest marks the drag as running. The signals must be connected before the first
 * startDrag.
 */
#include "DragSource.h"

#include "Channel.h"
#include "MessageKinds.h"
#include "PointerInput.h"
#include "Views.h"

namespace velto::webview
{
namespace
{

void onDragDataGet(GtkWidget* plug, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data)
{
    auto* view = viewOf(*static_cast<Context*>(data), G_OBJECT(plug));
    if (view == nullptr || view->dragUri.empty())
        return;
    // GTK wants a null-terminated array and copies the strings into the selection, so pointing at
    // the view's own string is enough.
    gchar* uris[] = {const_cast<gchar*>(view->dragUri.c_str()), nullptr};
    gtk_selection_data_set_uris(selection, uris);
}

// The drag swallowed the release: hand WebKit one so that the page sees no stuck button.
void releaseInPage(View& view, GdkDragContext* drag, gint x, gint y)
{
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view.web));
    if (!view.pressed || window == nullptr)
        return;
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    // gdk_event_free drops a reference to the window, so the event needs one of its own.
    release->button.window = GDK_WINDOW(g_object_ref(window));
    release->button.send_event = TRUE;
    release->button.time = GDK_CURRENT_TIME;
    release->button.button = 1;
    gint wx = 0, wy = 0;
    // The position is in root coordinates, the event wants window ones: a pointer at x 500 over a
    // window whose origin is 420 gives 80.
    gdk_window_get_origin(window, &wx, &wy);
    release->button.x = x - wx;
    release->button.y = y - wy;
    release->button.x_root = x;
    release->button.y_root = y;
    gdk_event_set_device(release, gdk_drag_context_get_device(drag));
    // Runs the release handlers before it returns. With PointerInput connected, onButtonRelease
    // still finds the press held, ends it and reports a release to the plug-in, after dragEnded.
    gtk_widget_event(GTK_WIDGET(view.web), release);
    gdk_event_free(release);
}

void onDragEnd(GtkWidget* plug, GdkDragContext* drag, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(plug));
    if (view == nullptr || view->dragRequest == 0)
        return;
    gint x = 0, y = 0;
    if (auto* device = gdk_drag_context_get_device(drag))
        gdk_device_get_position(device, nullptr, &x, &y);
    Message message(helper::kind::dragEnded);
    // Read the request before it is cleared below; the plug-in gets the same number it sent with
    // startDrag.
    message.set("view", view->id).set("request", view->dragRequest).set("x", x).set("y", y);
    send(context, message);
    view->dragRequest = 0;
    view->dragUri.clear();
    releaseInPage(*view, drag, x, y);
    // Must follow releaseInPage, which does nothing once the press is over. It ends the press also
    // when the web view had no window to send a release to.
    endPress(*view);
}

// A cancelled or refused drop ends where it is: no icon flying back to the page.
gboolean onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer)
{
    return TRUE;
}

} // namespace

void connectDragSource(Context& context, View& view)
{
    g_signal_connect(view.plug, "drag-data-get", G_CALLBACK(onDragDataGet), &context);
    g_signal_connect(view.plug, "drag-end", G_CALLBACK(onDragEnd), &context);
    g_signal_connect(view.plug, "drag-failed", G_CALLBACK(onDragFailed), nullptr);
}

void startDrag(Context& context, View& view, gint64 request, const char* file)
{
    gchar* uri =
        file != nullptr && g_path_is_absolute(file) ? g_filename_to_uri(file, nullptr, nullptr) : nullptr;
    GdkDragContext* drag = nullptr;
    // GTK needs the event that started the drag, and lastEvent exists only while the button is
    // held. Checking dragRequest keeps a second call from overwriting the running drag's URI.
    if (uri != nullptr && view.pressed && view.lastEvent != nullptr && view.dragRequest == 0)
    {
        // Set before GTK begins, so that a signal raised by the drag finds the view ready; undone
        // below if no drag comes of it.
        view.dragRequest = request;
        view.dragUri = uri;
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        // Button 1 is the one whose press is tracked. With -1, -1 GTK takes the start position
        // from the event.
        drag =
            gtk_drag_begin_with_coordinates(view.plug, targets, GDK_ACTION_COPY, 1, view.lastEvent, -1, -1);
        gtk_target_list_unref(targets);
        if (drag != nullptr)
            gtk_drag_set_icon_name(drag, "audio-x-generic", 16, 16);
        else
        {
            view.dragRequest = 0;
            view.dragUri.clear();
        }
    }
    g_free(uri);
    Message message(helper::kind::dragStarted);
    message.set("view", view.id).set("request", request).flag("started", drag != nullptr);
    send(context, message);
}

} // namespace velto::webview
