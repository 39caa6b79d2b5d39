#pragma once

// The default display's X connection as the keyboard and visibility units use it: with its errors trapped,
// since the windows they ask about belong to the host and may go away at any moment. Include it last: Xlib's
// macros break headers that follow it.

#include <gtk/gtk.h>

#include <vector>

#include <gdk/gdkx.h>

namespace velto::webview
{

// The default display with X errors trapped while this lives; they are ignored unless failed() asks.
class TrappedDisplay
{
public:
    TrappedDisplay();
    ~TrappedDisplay();
    TrappedDisplay(const TrappedDisplay&) = delete;
    TrappedDisplay& operator=(const TrappedDisplay&) = delete;

    Display* get() const noexcept { return display; }
    // Ends the trap: true when a request since the start failed.
    bool failed();

private:
    GdkDisplay* gdkDisplay;
    Display* display;
    bool ended = false;
};

// The window and its ancestors below the root, the window first.
std::vector<unsigned long> ancestry(Display* display, unsigned long window);

// The X window of a realised widget, or 0.
unsigned long windowOf(GtkWidget* widget);

} // namespace velto::webview
