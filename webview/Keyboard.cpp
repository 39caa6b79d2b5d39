#include "Keyboard.h"

// Last: Xlib's macros break headers that follow it.
#include "XWindows.h"

namespace velto::webview
{
namespace
{

struct FocusPlace
{
    unsigned long window = 0; // None and PointerRoot included
    bool inPlug = false;
    bool inEditor = false;        // in the editor's window but not in the plug
    unsigned long hostWindow = 0; // the window that holds the editor's
};

FocusPlace focusPlace(Display* display, unsigned long plug)
{
    FocusPlace place;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    place.window = focus;
    const auto plugChain = ancestry(display, plug); // plug, embedding, editor, host...
    const auto editor = plugChain.size() > 2 ? plugChain[2] : 0;
    place.hostWindow = plugChain.size() > 3 ? plugChain[3] : 0;
    if (focus == None || focus == PointerRoot)
        return place;
    for (const auto window : ancestry(display, focus))
    {
        place.inPlug = window == plug;
        place.inEditor = !place.inPlug && window == editor;
        if (place.inPlug || place.inEditor)
            break;
    }
    return place;
}

} // namespace

void takeKeyboard(View& view, guint32 time)
{
    const auto plug = windowOf(view.plug);
    if (plug == 0)
        return;
    TrappedDisplay display;
    const auto place = focusPlace(display.get(), plug);
    if (!place.inPlug)
    {
        if (!place.inEditor)
            view.focusBefore = place.window;
        else if (!view.focusBefore && place.hostWindow != 0)
            view.focusBefore = place.hostWindow;
        XSetInputFocus(display.get(), plug, RevertToParent, time);
    }
    view.focusGivenBack = false;
}

void followPointerCrossing(View& view, const GdkEventCrossing& event)
{
    // Grabs (a drag, a menu) and moves into the page's own windows are no leaving.
    if (event.mode != GDK_CROSSING_NORMAL || event.detail == GDK_NOTIFY_INFERIOR)
        return;
    view.pointerInside = event.type == GDK_ENTER_NOTIFY;
    const auto plug = windowOf(view.plug);
    if (view.pressed || !view.focusBefore || plug == 0)
        return;
    TrappedDisplay display;
    const auto place = focusPlace(display.get(), plug);
    if (event.type == GDK_LEAVE_NOTIFY && (place.inPlug || place.inEditor) && !view.focusGivenBack)
    {
        XSetInputFocus(display.get(), *view.focusBefore, RevertToParent, event.time);
        view.focusGivenBack = true;
    }
    else if (event.type == GDK_ENTER_NOTIFY && view.focusGivenBack)
    {
        if (place.window == *view.focusBefore)
            XSetInputFocus(display.get(), plug, RevertToParent, event.time);
        else
            view.focusBefore.reset(); // the host or another window took the keyboard since
        view.focusGivenBack = false;
    }
    XSync(display.get(), False);
    // A window that went away meanwhile: the server's own revert rules apply.
    if (display.failed())
        view.focusGivenBack = false;
}

// The framework's embedding moves the X focus to its own key window when its idea of the focus changes, also
// right after the page took the keyboard: while the pointer is over the page, the page takes it back.
void plugLostFocus(Context& context, unsigned long window)
{
    for (auto& entry : context.views)
    {
        View& view = *entry.second;
        const auto plug = windowOf(view.plug);
        if (plug == 0 || plug != window || !view.pointerInside || !view.focusBefore || view.focusGivenBack)
            continue;
        TrappedDisplay display;
        if (focusPlace(display.get(), plug).inEditor)
            XSetInputFocus(display.get(), plug, RevertToParent, CurrentTime);
    }
}

void watchPlugFocus(View& view)
{
    if (GdkWindow* window = gtk_widget_get_window(view.plug))
    {
        Display* display = GDK_WINDOW_XDISPLAY(window);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, GDK_WINDOW_XID(window), &attributes) != 0)
            XSelectInput(display, GDK_WINDOW_XID(window), attributes.your_event_mask | FocusChangeMask);
    }
}

} // namespace velto::webview
