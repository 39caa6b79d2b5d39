#pragma once

#include <functional>

namespace velto
{

// The framework's X connection, as a plug-in must live with it. The framework's plug-in message thread opens
// it as soon as the plug-in loads (to ":0" when DISPLAY is unset), and Xlib ends the whole process when a
// connection breaks: a display that went away would end the host, in the middle of an offline render too.
// Here a plug-in without windows holds no connection, and a connection whose display goes away only ends the
// views that showed on it. Message thread only.
namespace display
{
// For the plug-in's wrappers: the framework's connection is closed whenever the plug-in has no window (none
// of its components is on a display), now and after each editor closed; the next window opens a new one.
// Guards first (see below). A host that shares the framework with the plug-in (the tests) keeps its
// connection.
void holdOnlyWhileInUse();

// From here on every connection of the framework survives its display: Xlib hands its loss back instead of
// ending the process, the connection leaves the event loop, loss listeners hear of it, and once the plug-in
// has no window it is closed. Cheap to call again.
void guard();

// Held by each editor from its making to its end: the framework's connection stays meanwhile, also while the
// editor is on no display yet, since its parts already hold resources of that connection (a cursor freed on
// another connection is an X error, which many hosts end on).
class InUse
{
public:
    InUse();
    ~InUse();
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
};

// The top-level window (the one the window manager manages) that holds `window`, for dialogs of other
// programs to stay above; `window` itself when there is no connection.
unsigned long topLevelWindow(unsigned long window);

// `lost` runs on the message thread when the framework's connection broke; the id removes it again.
int addLossListener(std::function<void()> lost);
void removeLossListener(int id);
} // namespace display

} // namespace velto
