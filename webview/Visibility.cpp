/*
 * Shows each web view only while its plug can be seen on screen, and tells the plug-in when that
 * changes. Window events reach onXEvent, which queues one idle check; checkVisibility then asks
 * the X server about each plug. The same filter passes lost keyboard focus on to plugLostFocus.
 */
#include "Visibility.h"

#include "Channel.h"
#include "Keyboard.h"
#include "MessageKinds.h"

// Last: Xlib's macros break headers that follow it.
#include "XWindows.h"

namespace velto::webview
{
namespace
{

void watchAncestors(Context& context, Display* display, Window window)
{
    const auto chain = ancestry(display, window);
    for (std::size_t i = 1; i < chain.size(); ++i)
    {
        // Each window is selected once; a failed insert means that it is already watched.
        if (!context.watchedAncestors.insert(chain[i]).second)
            continue;
        XWindowAttributes attributes;
        // XSelectInput replaces this client's whole mask, so the events already selected are kept
        // in it.
        if (XGetWindowAttributes(display, chain[i], &attributes) != 0)
            XSelectInput(display, chain[i], attributes.your_event_mask | StructureNotifyMask);
    }
}

void setShown(Context& context, View& view, bool shown)
{
    if (view.shown == shown)
        return;
    view.shown = shown;
    if (shown)
        gtk_widget_show(GTK_WIDGET(view.web));
    else
        gtk_widget_hide(GTK_WIDGET(view.web));
    Message message(helper::kind::visibility);
    message.set("view", view.id).flag("shown", shown);
    send(context, message);
}

gboolean checkVisibility(gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    // Cleared first, so an event arriving from here on can queue another check.
    context.visibilityCheck = 0;
    TrappedDisplay display;
    for (auto& entry : context.views)
    {
        View& view = *entry.second;
        const auto plug = windowOf(view.plug);
        bool viewable = false;
        if (plug != 0)
        {
            XWindowAttributes attributes;
            // IsViewable requires all ancestors to be mapped as well; a mapped plug under an
            // unmapped parent is IsUnviewable and counts as hidden.
            viewable = XGetWindowAttributes(display.get(), plug, &attributes) != 0 &&
                       attributes.map_state == IsViewable;
            // Repeated at each check because reparenting brings new ancestors.
            watchAncestors(context, display.get(), plug);
        }
        setShown(context, view, viewable);
    }
    return G_SOURCE_REMOVE;
}

GdkFilterReturn onXEvent(GdkXEvent* native, GdkEvent*, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type == MapNotify || event->type == UnmapNotify || event->type == ReparentNotify)
        queueVisibilityCheck(context);
    else if (event->type == DestroyNotify)
        context.watchedAncestors.erase(event->xdestroywindow.window);
    else if (event->type == FocusOut && event->xfocus.mode == NotifyNormal &&
             event->xfocus.detail != NotifyInferior)
        plugLostFocus(context, event->xfocus.window);
    return GDK_FILTER_CONTINUE;
}

} // namespace

void watchWindows(Context& context)
{
    // A null window makes the filter see the events of all windows.
    gdk_window_add_filter(nullptr, onXEvent, &context);
}

void queueVisibilityCheck(Context& context)
{
    // Nonzero while a check is pending, so a burst of events costs one check.
    if (context.visibilityCheck == 0)
        context.visibilityCheck = g_idle_add(checkVisibility, &context);
}

} // namespace velto::webview
