/*
 * Scoped X error trapping and window lookups; ancestry() sets no trap itself, so a caller keeps a
 * TrappedDisplay alive around it, or a vanished window's error reaches GDK's fatal handler.
 */
#include "XWindows.h"

namespace velto::webview
{

TrappedDisplay::TrappedDisplay()
    : gdkDisplay(gdk_display_get_default()), display(GDK_DISPLAY_XDISPLAY(gdkDisplay))
{
    gdk_x11_display_error_trap_push(gdkDisplay);
}

TrappedDisplay::~TrappedDisplay()
{
    // After failed() the trap is already popped; a second pop would unbalance GDK's trap stack.
    if (!ended)
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

bool TrappedDisplay::failed()
{
    // Only the first call reports an error; later ones return false regardless.
    if (ended)
        return false;
    ended = true;
    return gdk_x11_display_error_trap_pop(gdkDisplay) != 0;
}

std::vector<unsigned long> ancestry(Display* display, unsigned long window)
{
    std::vector<unsigned long> chain;
    for (int depth = 0; depth < 64 && window != 0; ++depth)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // A window that vanished mid-walk is left out, so the chain may be short or empty.
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree(children);
        chain.push_back(window);
        if (parent == root)
            break;
        window = parent;
    }
    return chain;
}

unsigned long windowOf(GtkWidget* widget)
{
    GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    return window != nullptr ? GDK_WINDOW_XID(window) : 0;
}

} // namespace velto::webview
