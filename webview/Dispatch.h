#pragma once

// Dispatch: reads the plug-in's frames from the socket and hands each to the handler of its kind.

#include "Context.h"

namespace velto::webview
{

// Reads until the socket would block; the end of the stream or a broken frame ends the helper. For
// g_unix_fd_add, with the context as user data.
gboolean onReadable(gint fd, GIOCondition condition, gpointer data);

} // namespace velto::webview
