/*
 * Follows the mouse on the web view, reports the left button's press, held motion and release to
 * the plug-in, and keeps the state a drag out needs. From press to release, view.pressed is set
 * and view.lastEvent holds a copy of the newest event, which startDrag uses. The handlers run
 * before the widget's own, so returning TRUE hides an event from the page; presses and releases
 * are always let through.
 */
#include "PointerInput.h"

#include "Channel.h"
#include "Keyboard.h"
#include "MessageKinds.h"
#include "Views.h"

namespace velto::webview
{
namespace
{

// The casts cut towards zero: 12.9 is sent as 12.
void sendPointer(Context& context, View& view, const char* type, double x, double y)
{
    Message message(helper::kind::pointer);
    message.set("view", view.id)
        .set("type", type)
        .set("x", static_cast<gint64>(x))
        .set("y", static_cast<gint64>(y));
    send(context, message);
}

gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    // A double click brings an extra GDK_2BUTTON_PRESS event besides its two presses; the type
    // check leaves that one out. The keyboard is taken for a press of any button.
    if (view != nullptr && event->type == GDK_BUTTON_PRESS)
    {
        // A press proves the pointer is here even if no enter event came; plugLostFocus relies on
        // this flag.
        view->pointerInside = true;
        takeKeyboard(*view, event->time);
    }
    if (view != nullptr && event->button == 1 && event->type == GDK_BUTTON_PRESS)
    {
        view->pressed = true;
        // Capture lasts for one press, so the plug-in has to ask for it again each time.
        view->captureMotion = false;
        rememberEvent(*view, reinterpret_cast<GdkEvent*>(event));
        sendPointer(context, *view, helper::pointerType::press, event->x, event->y);
    }
    return FALSE;
}

gboolean onButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    // Again on the release: a window manager that activates the host's window on the press has the host move
    // the focus to its own focus window then, later than the press.
    if (view != nullptr)
        takeKeyboard(*view, event->time);
    // A release without a tracked press is not reported. The one made up by releaseInPage after a
    // drag comes through here too.
    if (view != nullptr && event->button == 1 && view->pressed)
    {
        endPress(*view);
        sendPointer(context, *view, helper::pointerType::release, event->x, event->y);
    }
    return FALSE;
}

gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    if (view == nullptr || !view->pressed)
        return FALSE;
    // Keeps the newest event, so that a drag begins where the pointer is now and not where the
    // press was.
    rememberEvent(*view, reinterpret_cast<GdkEvent*>(event));
    sendPointer(context, *view, helper::pointerType::motion, event->x, event->y);
    // Under capture the page sees no motion, while the plug-in has already been sent it.
    return view->captureMotion ? TRUE : FALSE;
}

// WebKit turns crossing events into pointer motion, so the grab of a beginning drag would show the page the
// held press moving after all.
gboolean onCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(widget));
    // Comes before the capture check, so the keyboard follows the pointer even when the page is
    // not shown the crossing.
    if (view != nullptr)
        followPointerCrossing(*view, *event);
    return view != nullptr && view->captureMotion ? TRUE : FALSE;
}

} // namespace

void connectPointerInput(Context& context, View& view)
{
    g_signal_connect(view.web, "button-press-event", G_CALLBACK(onButtonPress), &context);
    g_signal_connect(view.web, "button-release-event", G_CALLBACK(onButtonRelease), &context);
    g_signal_connect(view.web, "motion-notify-event", G_CALLBACK(onMotion), &context);
    g_signal_connect(view.web, "enter-notify-event", G_CALLBACK(onCrossing), &context);
    g_signal_connect(view.web, "leave-notify-event", G_CALLBACK(onCrossing), &context);
}

// Copies, because GTK's event need not outlive the handler; null just clears. Do not pass
// view.lastEvent itself, which is freed before the copy is made.
void rememberEvent(View& view, GdkEvent* event)
{
    if (view.lastEvent != nullptr)
        gdk_event_free(view.lastEvent);
    view.lastEvent = event != nullptr ? gdk_event_copy(event) : nullptr;
}

// Without a held press the request has no effect, so one arriving after the release cannot cut the
// page off from motion.
void captureMotion(View& view, bool on)
{
    view.captureMotion = on && view.pressed;
}

// Shared by the release and the end of a drag. Afterwards startDrag refuses until a new press;
// calling it twice does no harm.
void endPress(View& view)
{
    view.pressed = false;
    view.captureMotion = false;
    rememberEvent(view, nullptr);
}

} // namespace velto::webview
