#pragma once

// Visibility. A host that hides its plug-in window unmaps one of the plug's ancestors, which X reports to
// nobody below it: the helper watches every ancestor's structure events and counts a view as shown while its
// plug's window is viewable. A hidden view's web view is unmapped, so the page reads as hidden
// (document.visibilityState) and WebKit stops painting it.

#include "Context.h"

namespace velto::webview
{

// Watches the X events of every window (also the plug's focus, for the keyboard).
void watchWindows(Context& context);
void queueVisibilityCheck(Context& context);

} // namespace velto::webview
