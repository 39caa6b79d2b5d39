/*
 * Takes file drags over the web view before the widget's own handling and reports them to the
 * plug-in. Motion accepts the drag and sets view.fileDrag, the drop asks for the data, and its
 * arrival filters the URIs and sends filesDropped. The later handlers act only while fileDrag is
 * set, so drags that motion never accepted pass on untouched.
 */
#include "DropTarget.h"

#include "Channel.h"
#include "MessageKinds.h"
#include "Views.h"

#include <cstring>
#include <string>

namespace velto::webview
{
namespace
{

// Searches a list made here instead of the widget's own targets, so the answer depends only on
// what the drag offers. GDK_NONE means it offers no URIs.
GdkAtom uriListTarget(GtkWidget* widget, GdkDragContext* drag)
{
    GtkTargetList* accepted = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(accepted, 0);
    const auto target = gtk_drag_dest_find_target(widget, drag, accepted);
    gtk_target_list_unref(accepted);
    return target;
}

gboolean onFileDragMotion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    // The view's own drag out of the page is WebKit's business.
    if (view == nullptr || view->dragRequest != 0 || gtk_drag_get_source_widget(drag) != nullptr ||
        uriListTarget(widget, drag) == GDK_NONE)
        return FALSE;
    view->fileDrag = true;
    // Tells the source that a drop here would be taken as a copy. A handler that returns TRUE has
    // to give this status itself.
    gdk_drag_status(drag, GDK_ACTION_COPY, time);
    Message message(helper::kind::fileDrag);
    message.set("view", view->id).set("x", x).set("y", y).flag("over", true);
    send(context, message);
    return TRUE;
}

void onFileDragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    if (view == nullptr || !view->fileDrag)
        return;
    // This signal has no return value to end it with, so the emission is stopped by name. fileDrag
    // stays set, because onFileDrop and onFileDataReceived still test it.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // A drop also leaves first; the drop itself still follows.
    Message message(helper::kind::fileDrag);
    // A leave carries no position, so zeros are sent. The casts are needed: a bare 0 could also
    // mean a null string and would make the overload ambiguous.
    message.set("view", view->id)
        .set("x", static_cast<gint64>(0))
        .set("y", static_cast<gint64>(0))
        .flag("over", false);
    send(context, message);
}

gboolean onFileDrop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    if (view == nullptr || !view->fileDrag || gtk_drag_get_source_widget(drag) != nullptr)
        return FALSE;
    const auto target = uriListTarget(widget, drag);
    if (target == GDK_NONE)
    {
        view->fileDrag = false;
        // The source waits for an answer, so a drop that cannot be read is finished as failed.
        gtk_drag_finish(drag, FALSE, FALSE, time);
        return TRUE;
    }
    // Only asks for the data; onFileDataReceived gets it and finishes the drag.
    gtk_drag_get_data(widget, drag, target, time);
    return TRUE;
}

void onFileDataReceived(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, GtkSelectionData* selection,
                        guint, guint time, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    if (view == nullptr || !view->fileDrag)
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    view->fileDrag = false;
    std::string local;
    int count = 0;
    gchar** uris = gtk_selection_data_get_uris(selection);
    // The limit counts accepted URIs, not offered ones: ten refused followed by seventy local ones
    // still yields 64. A selection without URIs gives null and leaves the count at 0.
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr && count < 64; ++uri)
    {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(*uri, &host, nullptr);
        const bool isLocal = path != nullptr && (host == nullptr || std::strcmp(host, "localhost") == 0);
        // The newline separates entries in the message, so a URI containing one would read as two.
        if (isLocal && std::strchr(*uri, '\n') == nullptr)
        {
            local += *uri;
            local += "\n";
            ++count;
        }
        g_free(path);
        g_free(host);
    }
    g_strfreev(uris);
    // Success means at least one URI was kept. The first FALSE asks the source not to delete its
    // files.
    gtk_drag_finish(drag, count > 0, FALSE, time);
    if (count == 0)
        return;
    Message message(helper::kind::filesDropped);
    message.set("view", view->id).set("x", x).set("y", y).set("uris", local.c_str());
    send(context, message);
}

} // namespace

void connectDropTarget(Context& context, View& view)
{
    g_signal_connect(view.web, "drag-motion", G_CALLBACK(onFileDragMotion), &context);
    g_signal_connect(view.web, "drag-leave", G_CALLBACK(onFileDragLeave), &context);
    g_signal_connect(view.web, "drag-drop", G_CALLBACK(onFileDrop), &context);
    g_signal_connect(view.web, "drag-data-received", G_CALLBACK(onFileDataReceived), &context);
}

} // namespace velto::webview
