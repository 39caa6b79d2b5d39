#pragma once

namespace velto
{

// X error handlers are process-wide, and in a plug-in the framework's windowing talks to the X server over a
// connection of its own while the host's handler is the one installed. An error there, typically a request
// naming a window that the host or its window manager destroyed a moment before (no order of closing rules
// that out), reached the host's handler, and toolkits' handlers end the process. With the filter installed,
// errors of the framework's connection stop at the plug-in, as the framework's own apps ignore them; every
// other error goes on to the handler that was there before. It stays until the framework shuts down, and then
// gives the host its handler back. Message thread only.
namespace x11
{
// Puts the filter at the head of the process's X error handling, again when a handler was installed over it
// since. Nothing happens without an X display.
void installErrorFilter();
} // namespace x11

} // namespace velto
