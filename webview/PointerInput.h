#pragma once

// Pointer input: the left button's presses, its motion while held and its release go to the plug-in ahead
// of WebKit's own handlers, so the plug-in sees every press; while the plug-in prepares a native drag the
// page sees no motion of the held press.

#include "Context.h"

namespace velto::webview
{

void connectPointerInput(Context& context, View& view);
// Keeps a copy of the event (the press or the latest motion) a drag may begin from; null forgets it.
void rememberEvent(View& view, GdkEvent* event);
// Only while the press is held.
void captureMotion(View& view, bool on);
// The held press ended without a release reaching the view (a drag swallowed it).
void endPress(View& view);

} // namespace velto::webview
